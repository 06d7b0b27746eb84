// The harness rows atop the session tools: the applied harness with its checks, or a
// suggestion to apply the one that fits.
import { useEffect } from "react";
import { Button } from "../../kit/ui";
import type { Session } from "../../terminal/model/records";
import { useTerminalStore } from "../../terminal/store";
import { applicableCommands, targetKey } from "../model/detect";
import type { HarnessKind } from "../model/manifest";
import { compareVersions } from "../model/versions";
import { useCatalogue } from "../store/catalogue";
import { detectTarget, opsFolder, projectFolder, useHarnessTargets } from "../store/detection";
import { dismissSuggestion, isCapable, launchAgentIn, openHarnessPanel, useHarnessPanel } from "../store/panel";
import { useServiceEnabled } from "../../shell/store/services";
import { ChecksRunner } from "./ChecksRunner";

export function HarnessStrip({ sessionId }: { sessionId: string }) {
  const on = useServiceEnabled("stack-harnesses");
  const session = useTerminalStore((s) => s.sessions[sessionId]);
  useTerminalStore((s) => s.settings.stackHarnesses);
  useHarnessTargets((s) => s.folders);
  const items = useCatalogue((s) => s.items);
  if (!on || !isCapable(session)) return null;
  const project = projectFolder(session);
  const hasServer = items.some((i) => i.manifest.kind === "server");
  return (
    <div className="flex flex-col gap-1" data-harness-strip={sessionId}>
      {project && <StripRows session={session} folder={project} kind="project" />}
      {hasServer && <StripRows session={session} folder={opsFolder(session)} kind="server" />}
    </div>
  );
}

function StripRows({ session, folder, kind }: { session: Session; folder: string; kind: HarnessKind }) {
  const key = targetKey(session.id, folder);
  const target = useHarnessTargets((s) => s.targets[key]);
  const items = useCatalogue((s) => s.items);
  const dismissed = useHarnessPanel((s) => s.dismissed.includes(key));
  useEffect(() => {
    void detectTarget(session, folder, false, kind);
  }, [session.id, session.status, folder, kind]);
  if (target?.status !== "ready") return null;
  const known = (target.record?.harnesses ?? []).flatMap((h) => {
    const item = items.find((i) => i.manifest.id === h.id && i.manifest.kind === kind);
    return item ? [{ applied: h, item }] : [];
  });
  if (known.length) {
    return (
      <>
        {known.map(({ applied, item }) => {
          const m = item.manifest;
          const newer = compareVersions(m.version, applied.version) > 0;
          return (
            <div key={m.id} className="flex flex-col gap-1 rounded-md border border-line p-2 text-xs" data-harness-applied={m.id}>
              <div className="flex flex-wrap items-center gap-2">
                <span className="flex-1 font-medium" title={kind === "server" ? `Ops folder ${folder}` : undefined}>
                  {kind === "server" ? `${m.name} server harness ${applied.version}` : `${m.name} harness ${applied.version}`}
                </span>
                {newer && (
                  <Button size="sm" onClick={() => openHarnessPanel({ sessionId: session.id, harnessId: m.id })}>
                    Update to {m.version}
                  </Button>
                )}
                {kind === "server" && (
                  <Button size="sm" onClick={() => launchAgentIn(session, folder)}>
                    Launch an agent in {folder}
                  </Button>
                )}
              </div>
              <ChecksRunner session={session} folder={folder} harnessId={m.id} checks={applicableCommands(m, target.flags[m.id]).checks} compact />
            </div>
          );
        })}
      </>
    );
  }
  const best = target.matches.find((x) => items.some((i) => i.manifest.id === x.id && i.manifest.kind === kind));
  const name = best && items.find((i) => i.manifest.id === best.id)?.manifest.name;
  if (!best || !name || dismissed) return null;
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-md border border-line p-2 text-xs" data-harness-suggestion={best.id}>
      <span className="flex-1" title={`Found ${best.reasons.join(", ")}`}>
        {kind === "server" ? `This host looks like ${name}. Add its server harness for agents doing maintenance?` : `This looks like a ${name} project. Apply its harness?`}
      </span>
      <Button size="sm" variant="primary" onClick={() => openHarnessPanel({ sessionId: session.id, harnessId: best.id, ...(kind === "project" ? { folder } : {}) })}>
        Review harness
      </Button>
      <Button size="sm" variant="ghost" onClick={() => dismissSuggestion(session.id, folder)}>
        Not now
      </Button>
    </div>
  );
}
