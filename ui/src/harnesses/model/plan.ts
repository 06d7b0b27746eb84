// What one harness file becomes on apply, update or removal, decided from texts alone.
import { blockContentOf, findBlock, insertBlock, removeBlock, withoutKnownImports } from "./blocks";
import { deepEqual, type JsonObject, mergeJson, type MergeOp, opPresent, parseJsonObject, unmergeJson, writeJson } from "./json";
import type { FileMode, HarnessFileSpec } from "./manifest";
import type { AppliedFile } from "./record";
import { contentHash, sameText } from "./text";

export type ChangeAction = "create" | "update" | "delete" | "unchanged" | "skip";

export interface FileChange {
  path: string;
  mode: FileMode;
  action: ChangeAction;
  before: string | null;
  after: string | null;
  notes: string[];
  warnings: string[];
  error?: string;
  conflict?: { proposed: string };
  label?: string;
}

export interface PlannedFile {
  change: FileChange;
  entry: AppliedFile | null;
  // For merged JSON: what this merge adds, and the document it gives.
  merged?: { ops: MergeOp[]; value: JsonObject };
}

function actionOf(before: string | null, after: string | null): ChangeAction {
  if (before === null && after === null) return "unchanged";
  if (after === null) return "delete";
  if (before === null) return "create";
  return before === after ? "unchanged" : "update";
}

function change(path: string, mode: FileMode, before: string | null, after: string | null, notes: string[] = [], warnings: string[] = []): FileChange {
  return { path, mode, action: actionOf(before, after), before, after, notes, warnings };
}

function skip(path: string, mode: FileMode, before: string | null, notes: string[], extra: Partial<FileChange> = {}): FileChange {
  return { path, mode, action: "skip", before, after: before, notes, warnings: [], ...extra };
}

export function planFile(
  harnessId: string,
  version: string,
  spec: HarnessFileSpec,
  template: string,
  current: string | null,
  previous: AppliedFile | null,
  overwrite: ReadonlySet<string>,
): PlannedFile {
  const { path, mode } = spec;
  const createdFile = (whenNew: boolean) => previous?.createdFile ?? whenNew;

  if (mode === "managed-block") {
    const { content, leftOut } = withoutKnownImports(blockContentOf(template, harnessId), current, harnessId);
    const existing = findBlock(current, harnessId);
    if (content === "") {
      const after = existing && current !== null ? removeBlock(current, harnessId) : current;
      return {
        change: change(path, mode, current, after, ["The file already has these lines; no block needed"]),
        entry: { path, mode, hash: contentHash(""), createdFile: false },
      };
    }
    const after = insertBlock(current, harnessId, version, content);
    const notes: string[] = [];
    const warnings: string[] = [];
    if (existing && previous?.hash !== undefined && contentHash(existing.content) !== previous.hash && existing.content !== content) {
      warnings.push("You edited inside the harness block; the block is replaced");
    }
    if (current === null) notes.push("New file");
    else if (existing) {
      if (after !== current) notes.push("Replaces the marked block; the rest of the file stays");
    } else notes.push("Adds a marked block at the end; the rest of the file stays");
    if (leftOut) notes.push("Leaves out import lines the file already has");
    return { change: change(path, mode, current, after, notes, warnings), entry: { path, mode, hash: contentHash(content), createdFile: createdFile(current === null) } };
  }

  if (mode === "merge-json") {
    const harness = parseJsonObject(template, `The harness file ${path}`);
    if (!harness.ok) return { change: skip(path, mode, current, [], { error: harness.error }), entry: null };
    const user = current === null ? ({ ok: true, value: {} } as const) : parseJsonObject(current, path);
    if (!user.ok) return { change: skip(path, mode, current, [], { error: user.error }), entry: previous };
    const oldOps = previous?.ops ?? [];
    const dropped = oldOps.filter((op) => !opPresent(harness.value, op));
    const base: JsonObject = dropped.length ? unmergeJson(user.value, dropped).value : user.value;
    const merged = mergeJson(base, harness.value);
    const ops = [...oldOps.filter((op) => opPresent(harness.value, op) && opPresent(base, op)), ...merged.ops];
    const after = current === null ? template : deepEqual(merged.value, user.value) ? current : writeJson(merged.value, current);
    const notes: string[] = [];
    if (current === null) notes.push("New file");
    else if (after !== current) notes.push("Adds entries; nothing of yours is removed or changed");
    for (const c of merged.conflicts) notes.push(`Keeps your value for ${c.path.join(".")} (the harness suggests ${JSON.stringify(c.harness)})`);
    if (dropped.length) notes.push(`Removes ${dropped.length} ${dropped.length === 1 ? "entry" : "entries"} the previous version added`);
    return {
      change: change(path, mode, current, after, notes),
      entry: { path, mode, ops, createdFile: createdFile(current === null) },
      merged: { ops: merged.ops, value: merged.value },
    };
  }

  // "create" and "managed-file"
  const hash = contentHash(template);
  if (current === null) {
    return { change: change(path, mode, null, template, [previous ? "Was deleted; created again" : "New file"]), entry: { path, mode, hash, createdFile: createdFile(true) } };
  }
  if (sameText(current, template)) {
    return { change: { ...change(path, mode, current, current, ["Already the same"]) }, entry: { path, mode, hash, createdFile: createdFile(false) } };
  }
  if (previous?.hash !== undefined && previous.hash === contentHash(current)) {
    return { change: change(path, mode, current, template, ["Unchanged since the harness wrote it: updated"]), entry: { path, mode, hash, createdFile: previous.createdFile } };
  }
  if (mode === "managed-file" && overwrite.has(path)) {
    const warning = previous ? "Replaces your changes with the harness version" : "Replaces the existing file with the harness version";
    return {
      change: { ...change(path, mode, current, template, [], [warning]), conflict: { proposed: template } },
      entry: { path, mode, hash, createdFile: createdFile(false) },
    };
  }
  return {
    change: skip(path, mode, current, [previous ? "You changed this file; it stays as is" : "Already exists; left as is"], mode === "managed-file" ? { conflict: { proposed: template } } : {}),
    entry: previous ?? { path, mode, createdFile: false },
  };
}

export function planFileRemoval(applied: AppliedFile, current: string | null, id: string): FileChange {
  const { path, mode } = applied;
  if (current === null) return skip(path, mode, null, ["Already gone"]);
  if (mode === "managed-block") {
    const found = findBlock(current, id);
    if (!found) return change(path, mode, current, current, ["No harness block found; left as is"]);
    const rest = removeBlock(current, id);
    const warnings = applied.hash !== undefined && contentHash(found.content) !== applied.hash ? ["You edited inside the harness block; those edits are removed with it"] : [];
    if (applied.createdFile && rest.trim() === "") return change(path, mode, current, null, ["Created by the harness and now empty: deleted"], warnings);
    return change(path, mode, current, rest, ["Removes the harness block; the rest of the file stays"], warnings);
  }
  if (mode === "merge-json") {
    const doc = parseJsonObject(current, path);
    if (!doc.ok) return skip(path, mode, current, [], { error: doc.error });
    const { value, kept } = unmergeJson(doc.value, applied.ops ?? []);
    if (deepEqual(value, doc.value)) return change(path, mode, current, current, ["Nothing from the harness is left in this file"]);
    if (applied.createdFile && Object.keys(value).length === 0) return change(path, mode, current, null, ["Created by the harness and now empty: deleted"]);
    const notes = ["Removes only the entries the harness added"];
    if (kept) notes.push(kept === 1 ? "1 value you changed stays" : `${kept} values you changed stay`);
    return change(path, mode, current, writeJson(value, current), notes);
  }
  if (applied.createdFile && applied.hash !== undefined && applied.hash === contentHash(current)) {
    return change(path, mode, current, null, ["Created by the harness and unchanged: deleted"]);
  }
  return skip(path, mode, current, [applied.createdFile ? "You changed this file; it stays" : "Existed before the harness; it stays"]);
}

// A file whose action changed between versions is first taken out under its old action; what is
// left is the starting text for the new one, planned as if for the first time.
export function planRecordedFile(
  harnessId: string,
  version: string,
  spec: HarnessFileSpec,
  template: string,
  current: string | null,
  recorded: AppliedFile | null,
  overwrite: ReadonlySet<string>,
): PlannedFile & { removal?: FileChange } {
  if (!recorded || recorded.mode === spec.mode) return planFile(harnessId, version, spec, template, current, recorded, overwrite);
  const removal = planFileRemoval(recorded, current, harnessId);
  if (removal.error) return { change: { ...removal, mode: spec.mode }, entry: recorded, removal };
  const planned = planFile(harnessId, version, spec, template, removal.after, null, overwrite);
  return { ...planned, change: { ...planned.change, before: current, action: planned.change.action === "skip" && planned.change.after === current ? "skip" : actionOf(current, planned.change.after) }, removal };
}
