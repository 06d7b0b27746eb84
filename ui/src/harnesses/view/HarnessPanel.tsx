// The "Stack harnesses" panel: the folder to work in, what matches it, the details of a harness,
// and its preview in the list's place.
import { useEffect, useState } from "react";
import { isDesktop } from "../../bridge/bridge";
import { Badge, Button, cn, Dialog, Input, Spinner } from "../../kit/ui";
import type { Session } from "../../terminal/model/records";
import { useTerminalStore } from "../../terminal/store";
import { applicableCommands, targetKey } from "../model/detect";
import { MODE_LABELS, planButton, planSubtitle, planTitle } from "../model/harnessPlan";
import { requiresLine } from "../model/manifest";
import { catalogueStatusLine, hostedBadge } from "../model/status";
import { compareVersions } from "../model/versions";
import { type CatalogueItem, refreshCatalogue, useCatalogue } from "../store/catalogue";
import { detectTarget, type HarnessTarget, opsFolder, projectFolder, setOpsFolder, setProjectFolder, useHarnessTargets } from "../store/detection";
import {
  closeHarnessPanel,
  closePreview,
  confirmPreview,
  hostNameOf,
  isCapable,
  launchAgentIn,
  previewHarness,
  runHarnessCommand,
  selectHarness,
  useHarnessPanel,
} from "../store/panel";
import { ProjectFiles, type ProjectListing } from "../store/projectFiles";
import { ChecksRunner } from "./ChecksRunner";
import { PlanPreview } from "./PlanPreview";

export const FULL_PATH_NEEDED = "Enter the folder as a full path, starting with / or ~/.";
const SUBTITLE = "Rules, settings and checks that make AI coding agents work the way your stack expects";

export function HarnessPanel() {
  const open = useHarnessPanel((s) => s.open);
  return open ? <PanelDialog /> : null;
}

const bestOf = (t: HarnessTarget | undefined, items: CatalogueItem[]) => (t?.status === "ready" ? t.matches.find((m) => items.some((i) => i.manifest.id === m.id)) : undefined);
const appliedIn = (t: HarnessTarget | undefined, id: string) => (t?.status === "ready" ? t.record?.harnesses.find((h) => h.id === id) : undefined);

function PanelDialog() {
  const sessionId = useHarnessPanel((s) => s.sessionId);
  const selectedId = useHarnessPanel((s) => s.selectedId);
  const preview = useHarnessPanel((s) => s.preview);
  const busy = useHarnessPanel((s) => s.busy);
  const result = useHarnessPanel((s) => s.result);
  const session = useTerminalStore((s) => (sessionId ? s.sessions[sessionId] : undefined));
  useTerminalStore((s) => s.settings.stackHarnesses);
  useHarnessTargets((s) => s.folders);
  useHarnessTargets((s) => s.opsFolders);
  const targets = useHarnessTargets((s) => s.targets);
  const items = useCatalogue((s) => s.items);
  const catalogue = useCatalogue((s) => s);
  const capable = isCapable(session);
  const projectDir = session ? projectFolder(session) : null;
  const opsDir = session ? opsFolder(session) : null;
  const hasServer = items.some((i) => i.manifest.kind === "server");

  useEffect(() => {
    if (!capable || !session) return;
    if (projectDir) void detectTarget(session, projectDir, false, "project");
    if (hasServer && opsDir) void detectTarget(session, opsDir, false, "server");
  }, [capable, session?.id, session?.status, projectDir, opsDir, hasServer]);

  const projectT = session && projectDir ? targets[targetKey(session.id, projectDir)] : undefined;
  const serverT = session && opsDir ? targets[targetKey(session.id, opsDir)] : undefined;
  const bestProject = bestOf(projectT, items);
  const bestServer = bestOf(serverT, items);
  const selected = items.find((i) => i.manifest.id === selectedId) ?? items.find((i) => i.manifest.id === (bestProject ?? bestServer)?.id) ?? items[0];
  const kind = selected?.manifest.kind ?? "project";
  const folder = kind === "server" ? opsDir : projectDir;
  const target = kind === "server" ? serverT : projectT;
  const working = busy !== null;

  const title = preview ? planTitle(preview.plan) : "Stack harnesses";
  const description = preview ? planSubtitle(preview.plan, preview.folder) : SUBTITLE;
  const status = catalogueStatusLine(catalogue.hostedStatus, catalogue.hostedMessage, catalogue.checkedAt, Date.now());

  let footer;
  if (preview) {
    footer = (
      <>
        <Button onClick={closePreview} disabled={working}>
          Back
        </Button>
        <Button variant={preview.plan.kind === "remove" ? "danger" : "primary"} disabled={preview.plan.noop || working} onClick={() => void confirmPreview()} data-harness-confirm="">
          {busy === "writing" ? (
            <>
              <Spinner /> Writing…
            </>
          ) : (
            planButton(preview.plan)
          )}
        </Button>
      </>
    );
  } else if (selected) {
    const applied = appliedIn(target, selected.manifest.id);
    const newer = applied && compareVersions(selected.manifest.version, applied.version) > 0;
    const primary = applied ? (newer ? `Preview update to ${selected.manifest.version}` : "Preview again") : "Preview changes";
    const why = !capable ? "Open a connected SSH or local session first" : !folder ? "Choose the project folder first" : undefined;
    footer = (
      <>
        {applied && (
          <Button variant="danger" disabled={working || !capable} onClick={() => session && folder && void previewHarness(session.id, folder, selected.manifest.id, "remove")}>
            Remove…
          </Button>
        )}
        <Button
          variant="primary"
          disabled={!capable || !folder || working}
          title={why}
          onClick={() => session && folder && void previewHarness(session.id, folder, selected.manifest.id, "apply")}
          data-harness-preview-button=""
        >
          {busy === "reading" ? (
            <>
              <Spinner /> Reading the project…
            </>
          ) : (
            primary
          )}
        </Button>
      </>
    );
  }

  return (
    <Dialog
      open
      onClose={closeHarnessPanel}
      title={title}
      description={description}
      size="xl"
      className="h-[85vh]"
      bodyClassName="flex-1"
      panelAttributes={{ "data-harness-panel": preview ? "preview" : "list" }}
      footerStart={
        <span className="flex items-center gap-2 text-xs text-muted">
          {status && <span title={status.tooltip}>{status.text}</span>}
          <Button size="sm" variant="ghost" disabled={catalogue.hostedStatus === "checking"} onClick={() => void refreshCatalogue(true)}>
            {catalogue.hostedStatus === "checking" && <Spinner />} Check for harness updates
          </Button>
        </span>
      }
      footer={footer}
    >
      {preview ? (
        <>
          {result && <ResultLine text={result.text} ok={result.ok} />}
          <PlanPreview preview={preview} busy={working} hostName={session ? hostNameOf(session) : undefined} />
        </>
      ) : (
        <div className="flex flex-col gap-3">
          <FolderBar session={session} capable={capable} kind={kind} folder={folder} />
          {capable && folder && <DetectionLine session={session as Session} folder={folder} kind={kind} target={target} />}
          {result && <ResultLine text={result.text} ok={result.ok} />}
          {items.length === 0 ? (
            <div className="py-8 text-center">
              <p className="font-medium">No harnesses yet</p>
              <p className="text-xs text-muted">Harnesses come with Quenvel updates and from the online catalogue.</p>
            </div>
          ) : (
            <div className="flex min-h-0 gap-4">
              <HarnessList items={items} selectedId={selected?.manifest.id} projectT={projectT} serverT={serverT} bestProject={bestProject?.id} bestServer={bestServer?.id} />
              {selected && <Details item={selected} session={session} capable={capable} folder={folder} target={target} />}
            </div>
          )}
        </div>
      )}
    </Dialog>
  );
}

function ResultLine({ text, ok }: { text: string; ok: boolean }) {
  return (
    <p className={cn("text-xs", ok ? "text-success" : "text-danger")} data-harness-result={ok ? "ok" : "error"}>
      {text}
    </p>
  );
}

function FolderBar({ session, capable, kind, folder }: { session: Session | undefined; capable: boolean; kind: "project" | "server"; folder: string | null }) {
  const [input, setInput] = useState(folder ?? "");
  const [browse, setBrowse] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setInput(folder ?? "");
    setError(null);
  }, [folder, kind]);
  if (!capable || !session)
    return (
      <p className="text-xs text-muted" data-harness-folder-bar="none">
        {isDesktop() ? "Open a connected SSH or local session in the project to apply a harness. You can browse them now." : "Harnesses are applied from the Quenvel desktop app. You can browse them here."}
      </p>
    );
  const host = hostNameOf(session);
  const trimmed = input.trim();
  const use = (value: string) => {
    const f = value.trim();
    // The checks' `cd` runs from the shell's folder while file access starts at home: only a
    // full path means the same folder to both.
    if (!f.startsWith("/") && !f.startsWith("~")) {
      setError(FULL_PATH_NEEDED);
      return;
    }
    setError(null);
    if (kind === "server") setOpsFolder(session, f);
    else setProjectFolder(session.id, f);
    setBrowse(false);
  };
  return (
    <div className="flex flex-col gap-2" data-harness-folder-bar={kind}>
      <div className="flex items-end gap-2">
        <label className="flex min-w-0 flex-1 flex-col gap-1 text-xs">
          <span className="text-muted">{kind === "server" ? `Ops folder on ${host}` : `Project on ${host}`}</span>
          <Input
            aria-label={kind === "server" ? "Ops folder" : "Project folder"}
            placeholder={kind === "server" ? "~/ops" : "~/projects/app"}
            title={kind === "server" ? "Created if missing. Agents for this server start here." : undefined}
            value={input}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && trimmed && trimmed !== folder && use(trimmed)}
          />
        </label>
        <Button aria-pressed={browse} onClick={() => setBrowse(!browse)}>
          Browse
        </Button>
        <Button disabled={!trimmed || trimmed === folder} onClick={() => use(trimmed)}>
          Use folder
        </Button>
      </div>
      {error && <p className="text-xs text-danger">{error}</p>}
      {browse && <FolderBrowser session={session} start={trimmed || folder || "~"} onCancel={() => setBrowse(false)} onUse={(p) => (setInput(p), use(p))} />}
    </div>
  );
}

function FolderBrowser({ session, start, onCancel, onUse }: { session: Session; start: string; onCancel: () => void; onUse: (path: string) => void }) {
  const [path, setPath] = useState(start);
  const [listing, setListing] = useState<ProjectListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setListing(null);
    setError(null);
    new ProjectFiles(session.id, path)
      .list("")
      .then((l) => live && setListing(l))
      .catch((e: unknown) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [session.id, path]);
  return (
    <div className="flex flex-col gap-2 rounded border border-line p-2 text-xs" data-harness-browser="">
      <div className="flex items-center gap-2">
        <Button size="sm" disabled={!listing?.parent} onClick={() => listing?.parent && setPath(listing.parent)}>
          Up one folder
        </Button>
        <code className="min-w-0 flex-1 truncate font-mono">{listing?.path ?? path}</code>
        <Button size="sm" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="sm" variant="primary" disabled={!listing} onClick={() => listing && onUse(listing.path)}>
          Use this folder
        </Button>
      </div>
      {error ? (
        <p className="text-danger">{error}</p>
      ) : !listing ? (
        <p className="text-muted">Loading…</p>
      ) : listing.folders.length === 0 ? (
        <p className="text-muted">No folders here</p>
      ) : (
        <ul className="max-h-48 overflow-y-auto">
          {listing.folders.map((f) => (
            <li key={f.path}>
              <button type="button" className="w-full px-1 py-0.5 text-left hover:bg-hover" onClick={() => setPath(f.path)}>
                {f.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function DetectionLine({ session, folder, kind, target }: { session: Session; folder: string; kind: "project" | "server"; target: HarnessTarget | undefined }) {
  const items = useCatalogue((s) => s.items);
  let text: string;
  if (!target || target.status === "checking") text = kind === "server" ? "Looking at the server…" : "Looking at the project…";
  else if (target.status === "error") text = target.error ?? "";
  else if (target.record?.harnesses.length) text = `Applied: ${target.record.harnesses.map((h) => `${h.name} ${h.version}`).join(", ")}`;
  else {
    const best = bestOf(target, items);
    const name = best && items.find((i) => i.manifest.id === best.id)?.manifest.name;
    text = best && name ? `Looks like ${name} (found ${best.reasons.slice(0, 3).join(", ")})` : kind === "server" ? "No server harness matches this host" : "No matching harness found for this folder";
  }
  return (
    <div className="flex items-center gap-2 text-xs" data-harness-detection={target?.status ?? "checking"}>
      <span className={cn("flex-1", target?.status === "error" && "text-danger")}>{text}</span>
      <Button size="sm" variant="ghost" onClick={() => void detectTarget(session, folder, true, kind)}>
        Check again
      </Button>
    </div>
  );
}

function HarnessList(p: { items: CatalogueItem[]; selectedId?: string; projectT?: HarnessTarget; serverT?: HarnessTarget; bestProject?: string; bestServer?: string }) {
  const groups = [
    { title: "Projects", items: p.items.filter((i) => i.manifest.kind === "project"), target: p.projectT, best: p.bestProject, badge: "Matches this project" },
    { title: "Servers", items: p.items.filter((i) => i.manifest.kind === "server"), target: p.serverT, best: p.bestServer, badge: "Matches this host" },
  ].filter((g) => g.items.length);
  return (
    <ul className="flex w-64 shrink-0 flex-col gap-1 overflow-y-auto" aria-label="Harnesses">
      {groups.map((g) => (
        <li key={g.title}>
          {groups.length > 1 && <p className="px-1 text-xs font-medium uppercase text-muted">{g.title}</p>}
          <ul>
            {g.items.map((i) => {
              const m = i.manifest;
              const applied = appliedIn(g.target, m.id);
              const matches = g.target?.status === "ready" && g.target.matches.some((x) => x.id === m.id);
              return (
                <li key={m.id}>
                  <button
                    type="button"
                    className={cn("flex w-full flex-col rounded px-2 py-1 text-left hover:bg-hover", p.selectedId === m.id && "bg-selected")}
                    onClick={() => selectHarness(m.id)}
                    data-harness-item={m.id}
                  >
                    <span className="flex items-center gap-1">
                      <span className="flex-1 truncate font-medium">{m.name}</span>
                      {g.best === m.id && !applied && <Badge tone="success">{g.badge}</Badge>}
                    </span>
                    <span className="flex items-center gap-1 text-xs text-muted">
                      {m.version}
                      {applied ? (
                        compareVersions(m.version, applied.version) > 0 ? (
                          <Badge tone="warning">Applied {applied.version}, update</Badge>
                        ) : (
                          <Badge tone="success">Applied</Badge>
                        )
                      ) : matches ? (
                        <Badge>Matches</Badge>
                      ) : null}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        </li>
      ))}
    </ul>
  );
}

function CommandRow({ name, command, description, changesState, action }: { name: string; command: string; description?: string; changesState?: boolean; action?: React.ReactNode }) {
  return (
    <li className="flex items-center gap-2 py-0.5 text-xs" title={description}>
      <span className="font-medium">{name}</span>
      {changesState && <Badge tone="warning">Makes changes</Badge>}
      <code className="min-w-0 flex-1 truncate font-mono text-muted">{command}</code>
      {action}
    </li>
  );
}

function Details({ item, session, capable, folder, target }: { item: CatalogueItem; session: Session | undefined; capable: boolean; folder: string | null; target: HarnessTarget | undefined }) {
  const m = item.manifest;
  const applied = appliedIn(target, m.id);
  const match = target?.status === "ready" ? target.matches.find((x) => x.id === m.id) : undefined;
  const flags = target?.status === "ready" ? target.flags[m.id] : undefined;
  const cmds = applicableCommands(m, flags);
  const badge = hostedBadge(item);
  const needs = requiresLine(m);
  const ready = !!applied && capable && !!session && !!folder;
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto" data-harness-details={m.id}>
      <div className="flex items-center gap-2">
        <h3 className="text-base font-medium">{m.name}</h3>
        <Badge mono>{m.version}</Badge>
        {badge && (
          <span title={badge.tooltip}>
            <Badge tone="success">{badge.text}</Badge>
          </span>
        )}
        {applied && <Badge tone="success">Applied {applied.version}</Badge>}
      </div>
      <p>{m.description}</p>
      {m.kind === "server" && (
        <div className="flex items-center gap-2">
          <p className="flex-1 text-xs text-warning">Server harness: agents started in the ops folder ({folder ?? "~/ops"}) work on the live server.</p>
          {ready && (
            <Button size="sm" onClick={() => launchAgentIn(session, folder)}>
              Launch agent here
            </Button>
          )}
        </div>
      )}
      {m.stack.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {m.stack.map((s) => (
            <Badge key={s}>{s}</Badge>
          ))}
        </div>
      )}
      {match && (
        <p className="text-xs">
          {m.kind === "server" ? "Matches this host" : "Matches this project"}: {match.reasons.join(", ")}
        </p>
      )}
      {needs && <p className="text-xs text-muted">{needs}</p>}
      {m.notes && <p className="text-xs text-muted">{m.notes}</p>}
      <section>
        <h4 className="font-medium">What it writes</h4>
        <ul>
          {m.files.map((f) => (
            <li key={f.path} className="flex gap-2 text-xs">
              <code className="font-mono">{f.path}</code>
              <span className="text-muted">{MODE_LABELS[f.mode]}</span>
            </li>
          ))}
        </ul>
        <p className="text-xs text-muted">You see every change, and any permission or hook it adds, before anything is written.</p>
      </section>
      {m.checks.length > 0 && (
        <section>
          <h4 className="font-medium">Checks (definition of done), in order</h4>
          <ul>
            {cmds.checks.map((c, i) => (
              <CommandRow key={i} {...c} action={c.skipped !== null ? <span className="text-muted">Skipped: {c.skipped}</span> : undefined} />
            ))}
          </ul>
          {ready && <ChecksRunner session={session} folder={folder} harnessId={m.id} checks={cmds.checks} />}
        </section>
      )}
      {cmds.setup.length > 0 && (
        <section>
          <h4 className="font-medium">Setup (optional, asks first)</h4>
          <ul>
            {cmds.setup.map((c, i) => (
              <CommandRow
                key={i}
                {...c}
                changesState
                action={
                  ready ? (
                    <Button size="sm" onClick={() => void runHarnessCommand(session, folder, c, { setup: true })}>
                      Run in the terminal: {c.name}
                    </Button>
                  ) : undefined
                }
              />
            ))}
          </ul>
        </section>
      )}
      {cmds.toolPack.length > 0 && (
        <section>
          <h4 className="font-medium">Session tools</h4>
          <ul>
            {cmds.toolPack.map((c, i) => (
              <CommandRow key={i} {...c} />
            ))}
          </ul>
        </section>
      )}
      {item.readme && (
        <section>
          <h4 className="font-medium">Read me</h4>
          <pre className="whitespace-pre-wrap text-xs">{item.readme}</pre>
        </section>
      )}
    </div>
  );
}
