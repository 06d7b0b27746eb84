// The preview of a plan: warning, summary, what agents may do, the files with their diffs, and
// the optional .gitignore change.
import { useMemo, useState } from "react";
import { Badge, Button, cn, Toggle } from "../../kit/ui";
import { anyStrong, groupCallouts, shownValues, type ShownGroup } from "../model/callouts";
import { type DiffHunk, diffCounts, diffHunks, diffLines } from "../model/diffHunks";
import type { FileChange } from "../model/plan";
import { ACTION_BADGES, modeLabel, planSummary, ROWS_OPEN_BELOW, rowDiffTexts, serverWarning } from "../model/harnessPlan";
import { GITIGNORE_PATH } from "../model/gitignore";
import { type Preview, setPreviewOptions } from "../store/panel";

const ACTION_TONE = { create: "success", update: "warning", delete: "danger", unchanged: "neutral", skip: "neutral" } as const;

function CalloutGroup({ group }: { group: ShownGroup }) {
  const [all, setAll] = useState(false);
  const { callouts, toggle } = shownValues(group, all);
  return (
    <div className="flex flex-col gap-1" data-callout-group={group.title}>
      <div className="flex items-center gap-2">
        <span className={cn("font-medium", group.strong ? "text-fg" : "text-muted")}>{group.title}</span>
        <Badge>{group.callouts.length}</Badge>
      </div>
      <p className="text-xs text-muted">{group.detail}</p>
      <ul className="flex flex-col gap-0.5">
        {callouts.map((c, i) => (
          <li key={i} className="text-xs">
            {group.showLabel && <span className="text-muted">{c.label}: </span>}
            <code className={cn("break-all font-mono", group.strong ? "text-fg" : "text-muted")}>{c.value}</code>
            {group.showFile && <span className="text-muted"> · {c.file}</span>}
          </li>
        ))}
      </ul>
      {toggle && (
        <Button size="sm" variant="ghost" className="self-start" onClick={() => setAll(!all)}>
          {toggle}
        </Button>
      )}
    </div>
  );
}

function Hunks({ hunks }: { hunks: DiffHunk[] }) {
  return (
    <pre className="max-h-96 overflow-auto rounded border border-line bg-surface p-2 font-mono text-xs" data-harness-diff="">
      {hunks.map((h, i) => (
        <div key={i}>
          <div className="text-muted">{h.header}</div>
          {h.lines.map((l, j) => (
            <div key={j} className={l.kind === "add" ? "text-success" : l.kind === "del" ? "text-danger" : undefined}>
              {(l.kind === "add" ? "+" : l.kind === "del" ? "-" : " ") + l.text}
            </div>
          ))}
        </div>
      ))}
    </pre>
  );
}

function FileRow({ change, startOpen, busy, overwrite = [] }: { change: FileChange; startOpen: boolean; busy: boolean; overwrite?: readonly string[] }) {
  const texts = rowDiffTexts(change);
  const hunks = useMemo(() => (texts ? diffHunks(texts[0], texts[1]) : []), [texts?.[0], texts?.[1]]);
  const [open, setOpen] = useState(startOpen);
  const counts = diffCounts(hunks);
  const replaceOn = change.mode === "managed-file" && change.action !== "skip";
  return (
    <li className="flex flex-col gap-1 border-b border-line py-2" data-harness-file={change.path} data-action={change.action}>
      <div className="flex items-center gap-2">
        {hunks.length > 0 ? (
          <button type="button" className="w-4 text-muted" aria-expanded={open} aria-label={open ? "Hide changes" : "Show changes"} onClick={() => setOpen(!open)}>
            {open ? "▾" : "▸"}
          </button>
        ) : (
          <span className="w-4" />
        )}
        <Badge tone={ACTION_TONE[change.action]}>{ACTION_BADGES[change.action]}</Badge>
        <code className="min-w-0 flex-1 truncate font-mono text-xs">{change.path}</code>
        <span className="text-xs text-muted">{modeLabel(change)}</span>
        {hunks.length > 0 && (
          <span className="text-xs">
            <span className="text-success">+{counts.added}</span> <span className="text-danger">-{counts.deleted}</span>
          </span>
        )}
      </div>
      {change.error && <p className="pl-6 text-xs text-danger">{change.error} Nothing is written to this file.</p>}
      {change.warnings.map((w, i) => (
        <p key={`w${i}`} className="pl-6 text-xs text-warning">
          {w}
        </p>
      ))}
      {change.notes.map((n, i) => (
        <p key={`n${i}`} className="pl-6 text-xs text-muted">
          {n}
        </p>
      ))}
      {change.conflict && (
        <div className="pl-6">
          <Toggle
            checked={replaceOn}
            disabled={busy}
            onChange={(on) => void replaceFile(overwrite, change.path, on)}
            label="Replace with the harness version"
            description={replaceOn ? "Your version is replaced when you confirm" : "Off: your version stays; the diff shows what the harness would change"}
          />
        </div>
      )}
      {open && hunks.length > 0 && (
        <div className="pl-6">
          <Hunks hunks={hunks} />
        </div>
      )}
    </li>
  );
}

function replaceFile(overwrite: readonly string[], path: string, on: boolean) {
  return setPreviewOptions({ overwrite: on ? [...new Set([...overwrite, path])] : overwrite.filter((p) => p !== path) });
}

const changingLines = (changes: FileChange[]) =>
  changes.filter((c) => c.action !== "unchanged" && c.action !== "skip").reduce((n, c) => n + diffLines(c.before).length + diffLines(c.after).length, 0);

export function PlanPreview({ preview, busy, hostName }: { preview: Preview; busy: boolean; hostName?: string }) {
  const { plan } = preview;
  const overwrite = preview.options.overwrite ?? [];
  const files = plan.changes.filter((c) => c.path !== GITIGNORE_PATH || c.label !== "Optional");
  const startOpen = changingLines(plan.changes) < ROWS_OPEN_BELOW;
  const groups = groupCallouts(plan.callouts);
  const warning = serverWarning(plan, hostName);
  const gi = plan.gitignore;
  return (
    <div className="flex flex-col gap-4" data-harness-preview={plan.kind}>
      {warning && <p className="rounded border border-warning p-2 text-xs text-warning">{warning}</p>}
      <p data-harness-plan-summary="">{planSummary(plan)}</p>
      {groups.length > 0 && (
        <section className="flex flex-col gap-2" data-harness-callouts="">
          <h3 className="font-medium">Permissions and hooks</h3>
          <p className="text-xs text-muted">{anyStrong(plan.callouts) ? "Read these before applying: they let agents act and run commands on this host." : "Rules that restrict what agents may do."}</p>
          {groups.map((g) => (
            <CalloutGroup key={g.title} group={g} />
          ))}
        </section>
      )}
      <section className="flex flex-col">
        <h3 className="font-medium">Files</h3>
        <ul>
          {files.map((c) => (
            <FileRow key={c.path} change={c} startOpen={startOpen} busy={busy} overwrite={overwrite} />
          ))}
        </ul>
      </section>
      {gi && gi.change && (
        <section className="flex flex-col gap-2" data-harness-gitignore="">
          <h3 className="font-medium">Git-ignored files</h3>
          <p className="text-xs">This project's .gitignore ignores {gi.paths.join(", ")}, so they won't be committed or shared with your team.</p>
          <Toggle
            checked={gi.included}
            disabled={busy}
            onChange={(on) => void setPreviewOptions({ gitignore: on })}
            label="Also update .gitignore"
            description="Comments out those rules; local agent settings stay ignored"
          />
          <ul>
            <FileRow key={`${gi.included}`} change={gi.change} startOpen={gi.included} busy={busy} />
          </ul>
        </section>
      )}
    </div>
  );
}
