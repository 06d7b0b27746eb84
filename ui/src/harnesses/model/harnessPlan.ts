// Apply, update and removal plans: pure functions from the folder's texts to what would be
// written, and the preview's texts.
import { calloutsOfFile, calloutsOfOps, type HarnessCallout } from "./callouts";
import { GITIGNORE_PATH, gitignoreChange } from "./gitignore";
import { deepEqual } from "./json";
import type { HarnessKind, HarnessPackage } from "./manifest";
import { type ChangeAction, type FileChange, planFile, planFileRemoval } from "./plan";
import { type AppliedFile, type AppliedHarness, type HarnessRecord, withApplied, withoutHarness } from "./record";

export type PlanKind = "apply" | "update" | "remove";

export interface HarnessPlan {
  kind: PlanKind;
  harness: { id: string; name: string; version: string; kind: HarnessKind; previousVersion?: string };
  changes: FileChange[];
  callouts: HarnessCallout[];
  record: HarnessRecord | null;
  noop: boolean;
  gitignore?: { paths: string[]; change?: FileChange; included: boolean };
}

export interface PlanOptions {
  overwrite?: string[];
  gitignore?: boolean;
}

export type FolderTexts = Map<string, string | null>;

const textOf = (texts: FolderTexts, path: string) => texts.get(path) ?? null;

function actionOf(before: string | null, after: string | null): ChangeAction {
  if (after === null) return before === null ? "unchanged" : "delete";
  if (before === null) return "create";
  return before === after ? "unchanged" : "update";
}

// Every path a plan reads, each once: the manifest's files, the recorded ones, and for an apply
// the .gitignore.
export function planPaths(manifestPaths: readonly string[], record: HarnessRecord | null, harnessId: string, apply: boolean): string[] {
  const paths = new Set(manifestPaths);
  for (const f of record?.harnesses.find((h) => h.id === harnessId)?.files ?? []) paths.add(f.path);
  if (apply) paths.add(GITIGNORE_PATH);
  return [...paths];
}

const leavesFile = (c: FileChange) => c.after !== null && (c.action === "create" || c.action === "update" || c.action === "unchanged");

export function planApply(pkg: HarnessPackage, texts: FolderTexts, record: HarnessRecord | null, appliedAt: string, options: PlanOptions = {}): HarnessPlan {
  const m = pkg.manifest;
  const previous = record?.harnesses.find((h) => h.id === m.id) ?? null;
  const overwrite = new Set(options.overwrite ?? []);
  const recorded = new Map((previous?.files ?? []).map((f) => [f.path, f] as const));
  const changes: FileChange[] = [];
  const entries: AppliedFile[] = [];
  const callouts: HarnessCallout[] = [];

  for (const spec of m.files) {
    const read = textOf(texts, spec.path);
    const rec = recorded.get(spec.path) ?? null;
    let start = read;
    let prev = rec;
    if (rec && rec.mode !== spec.mode) {
      // Taken out under its old mode first; what is left is planned as if new.
      const removal = planFileRemoval(rec, read, m.id);
      if (removal.error) {
        changes.push({ ...removal, mode: spec.mode, before: read });
        entries.push(rec);
        continue;
      }
      start = removal.after;
      prev = null;
    }
    const planned = planFile(m.id, m.version, spec, pkg.files[spec.path], start, prev, overwrite);
    const c = { ...planned.change };
    if (c.before !== read) {
      // The preview always compares the folder's present text with the final one.
      c.before = read;
      if (c.action !== "skip") c.action = actionOf(read, c.after);
    }
    changes.push(c);
    if (planned.entry) entries.push(planned.entry);
    if (planned.merged && c.action !== "skip") callouts.push(...calloutsOfOps(planned.merged.ops, planned.merged.value, spec.path));
    else if ((spec.mode === "create" || spec.mode === "managed-file") && (c.action === "create" || c.action === "update") && c.after !== null) {
      callouts.push(...calloutsOfFile(spec.path, c.after));
    }
  }
  const listed = new Set(m.files.map((f) => f.path));
  for (const f of previous?.files ?? []) if (!listed.has(f.path)) changes.push(planFileRemoval(f, textOf(texts, f.path), m.id));

  let gitignore: HarnessPlan["gitignore"];
  const gi = gitignoreChange(textOf(texts, GITIGNORE_PATH), changes.filter(leavesFile).map((c) => c.path));
  if (gi) {
    gitignore = { paths: gi.paths, change: gi.change, included: options.gitignore === true };
  }

  const applied: AppliedHarness = { id: m.id, name: m.name, version: m.version, kind: m.kind, source: pkg.source, appliedAt, files: entries };
  const all = gitignore?.included && gitignore.change ? [...changes, gitignore.change] : changes;
  const noop =
    all.every((c) => c.action === "unchanged" || c.action === "skip") &&
    previous !== null &&
    previous.version === m.version &&
    deepEqual({ ...previous, appliedAt: "" }, { ...applied, appliedAt: "" });
  return {
    kind: previous ? "update" : "apply",
    harness: { id: m.id, name: m.name, version: m.version, kind: m.kind, ...(previous ? { previousVersion: previous.version } : {}) },
    changes: all,
    callouts,
    record: withApplied(record, applied),
    noop,
    ...(gitignore ? { gitignore } : {}),
  };
}

export function planRemove(harnessId: string, texts: FolderTexts, record: HarnessRecord | null): HarnessPlan {
  const previous = record?.harnesses.find((h) => h.id === harnessId) ?? null;
  const changes = (previous?.files ?? []).map((f) => planFileRemoval(f, textOf(texts, f.path), harnessId));
  return {
    kind: "remove",
    harness: { id: harnessId, name: previous?.name ?? harnessId, version: previous?.version ?? "", kind: previous?.kind ?? "project" },
    changes,
    callouts: [],
    record: previous ? withoutHarness(record, harnessId) : record,
    noop: previous === null,
  };
}

export const writesFile = (c: FileChange) => !c.error && (c.action === "create" || c.action === "update" || c.action === "delete");

// ---- the preview's texts ----

export function planTitle(plan: HarnessPlan): string {
  const name = plan.harness.name;
  if (plan.kind === "remove") return `Remove ${name}`;
  if (plan.kind === "update") return plan.harness.previousVersion === plan.harness.version ? `Apply ${name} again` : `Update ${name}`;
  return `Apply ${name}`;
}

export function planSubtitle(plan: HarnessPlan, folder: string): string {
  const h = plan.harness;
  if (plan.kind === "update" && h.previousVersion !== h.version) return `${h.previousVersion} to ${h.version} in ${folder}`;
  return `${h.version} in ${folder}`;
}

export function serverWarning(plan: HarnessPlan, hostName?: string): string | null {
  if (plan.harness.kind !== "server" || plan.kind === "remove") return null;
  return `This is a server harness: agents started in this folder work on the live server${hostName ? ` (${hostName})` : ""}. Read the permissions, runbooks and hooks below.`;
}

export function planSummary(plan: HarnessPlan): string {
  if (plan.noop) return "Already up to date. Nothing would be written.";
  const n = plan.changes.filter(writesFile).length;
  const m = plan.changes.length - n;
  return `${n === 1 ? "1 file changes" : `${n} files change`}${m > 0 ? `, ${m} left as they are` : ""}. Nothing is written until you confirm.`;
}

export function planButton(plan: HarnessPlan): string {
  if (plan.kind === "remove") return "Remove";
  if (plan.kind === "update") return plan.harness.previousVersion === plan.harness.version ? "Apply again" : "Update";
  return "Apply";
}

export function planResult(plan: HarnessPlan): string {
  const n = plan.changes.filter(writesFile).length;
  const verb = plan.kind === "remove" ? "Removed" : plan.kind === "update" ? "Updated" : "Applied";
  return `${verb} ${plan.harness.name}: ${n} ${n === 1 ? "file" : "files"} changed.`;
}

export const writeFailureText = (message: string) => `Couldn't write the project: ${message}`;
export const readFailureText = (message: string, kind: HarnessKind) => (kind === "server" ? `Couldn't read the ops folder: ${message}` : `Couldn't read the project: ${message}`);

export const MODE_LABELS: Record<string, string> = {
  "managed-block": "Marked block",
  "merge-json": "Merged JSON",
  create: "Created if missing",
  "managed-file": "Harness file",
};
export const modeLabel = (c: Pick<FileChange, "mode" | "label">) => c.label ?? MODE_LABELS[c.mode] ?? c.mode;

export const ACTION_BADGES: Record<ChangeAction, string> = { create: "Create", update: "Update", delete: "Delete", unchanged: "No change", skip: "Skipped" };

// What a row's diff compares: the harness text for a conflict, nothing for an untouched file.
export function rowDiffTexts(c: FileChange): [string | null, string | null] | null {
  if (c.conflict) return [c.before, c.conflict.proposed];
  if (c.action === "unchanged" || c.action === "skip") return null;
  return [c.before, c.after];
}

export const ROWS_OPEN_BELOW = 400;
