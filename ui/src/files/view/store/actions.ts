// The file actions both file views offer. Each asks through the page's dialogs, shows its busy
// text while it works and answers with what the view should show; none throws to the view.
import { dialogs } from "../../../shell/store/dialogs";
import {
  baseName,
  copyName,
  countText,
  failureSummary,
  isInside,
  itemList,
  nameProblem,
  resolveTyped,
  withoutExists,
  type FileEntry,
} from "../model/entries";
import { errorText, type FileSide } from "./fileSide";

export interface ActionContext {
  fs: FileSide;
  dir: string;
  names: Set<string>;
  where: string;
  setBusy: (text: string | null) => void;
}

export interface ActionResult {
  changed: boolean;
  error?: string;
  notice?: string;
}

const NOTHING: ActionResult = { changed: false };

async function busy<T>(ctx: ActionContext, text: string, work: () => Promise<T>): Promise<T> {
  ctx.setBusy(text);
  try {
    return await work();
  } finally {
    ctx.setBusy(null);
  }
}

// Every row in turn; a failure does not stop the rest.
async function eachRow(rows: FileEntry[], step: (row: FileEntry) => Promise<unknown>): Promise<string[]> {
  const failures: string[] = [];
  for (const row of rows) {
    try {
      await step(row);
    } catch (e) {
      failures.push(`${row.name}: ${withoutExists(errorText(e))}`);
    }
  }
  return failures;
}

const label = (rows: FileEntry[]) => (rows.length === 1 ? rows[0].name : countText(rows));

export async function newFolder(ctx: ActionContext): Promise<ActionResult> {
  const answer = await dialogs.prompt({
    title: "New folder",
    message: "Creates the folder in " + ctx.dir,
    inputLabel: "Name",
    placeholder: "assets",
    confirmText: "Create",
  });
  if (answer === null || answer === "") return NOTHING;
  const name = answer.trim();
  const problem = nameProblem(name);
  if (problem) return { changed: false, error: problem };
  if (ctx.names.has(name)) return { changed: false, error: `"${name}" already exists here.` };
  const path = ctx.fs.join(ctx.dir, name);
  return busy(ctx, "Creating folder...", async () => {
    try {
      await ctx.fs.mkdir(path);
      return { changed: true, notice: "Created " + name };
    } catch (e) {
      return { changed: false, error: `Could not create ${path}: ${errorText(e)}` };
    }
  });
}

export async function deleteRows(ctx: ActionContext, rows: FileEntry[]): Promise<ActionResult> {
  if (!rows.length) return NOTHING;
  const one = rows.length === 1 ? rows[0] : null;
  const gone = " This can't be undone.";
  const ok = await dialogs.confirm({
    isDestructive: true,
    confirmText: "Delete",
    title: one ? (one.isDirectory ? "Delete folder?" : "Delete file?") : `Delete ${countText(rows)}?`,
    message: one
      ? one.isDirectory
        ? `${one.path} and everything in it will be permanently deleted on ${ctx.where}.${gone}`
        : `${one.path} will be permanently deleted on ${ctx.where}.${gone}`
      : `These will be permanently deleted on ${ctx.where}${rows.some((r) => r.isDirectory) ? ", folders with everything in them" : ""}.${gone}`,
    items: one ? undefined : itemList(rows),
  });
  if (!ok) return NOTHING;
  const failures = await busy(ctx, "Deleting...", () => eachRow(rows, (r) => ctx.fs.remove(r.path)));
  if (failures.length) return { changed: true, error: "Some items couldn't be deleted:\n" + failureSummary(failures) };
  return { changed: true, notice: "Deleted " + label(rows) };
}

export async function renameOrMove(ctx: ActionContext, row: FileEntry): Promise<ActionResult> {
  const answer = await dialogs.prompt({
    title: row.isDirectory ? "Rename or move folder" : "Rename or move file",
    message:
      ctx.fs.side === "local"
        ? "Enter a new name, or a folder path ending in \\ to move it."
        : "Enter a new name, or a path such as ../archive/ or /srv/www/ to move it.",
    inputLabel: "Name or path",
    defaultValue: row.name,
    confirmText: "Rename",
  });
  const typed = (answer ?? "").trim();
  if (!typed || typed === row.name) return NOTHING;
  const isPath = /[/\\]/.test(typed) || typed === "~";
  let target: string;
  if (isPath) {
    target = resolveTyped(ctx.dir, typed);
    if (/[/\\]$/.test(typed)) target = ctx.fs.join(target, row.name);
  } else {
    const problem = nameProblem(typed);
    if (problem) return { changed: false, error: problem };
    target = ctx.fs.join(ctx.dir, typed);
  }
  return busy(ctx, "Moving...", async () => {
    if (isPath) {
      const there = await ctx.fs.stat(target).catch(() => null);
      if (there?.is_directory) target = ctx.fs.join(there.path, row.name);
    }
    if (row.isDirectory && isInside(target, row.path)) return { changed: false, error: `Can't move ${row.name} into itself.` };
    try {
      const moved = await ctx.fs.rename(row.path, target);
      return { changed: true, notice: isPath ? "Moved to " + moved : "Renamed to " + baseName(moved) };
    } catch (e) {
      const text = errorText(e);
      if (text.startsWith("EEXIST")) return { changed: false, error: withoutExists(text) + ". Choose another name." };
      return { changed: false, error: `Could not move ${row.path}: ${text}` };
    }
  });
}

// The folder to copy or move into, made when the user agrees; null when there is none.
async function askFolder(ctx: ActionContext, title: string, verb: string): Promise<string | null> {
  const answer = await dialogs.prompt({
    title,
    message:
      ctx.fs.side === "local"
        ? "Enter a folder on this computer, a full path or one relative to this folder."
        : "Enter a folder on the server: a full path such as /srv/www, or one relative to this folder such as ../backup.",
    inputLabel: "Folder",
    defaultValue: ctx.dir,
    confirmText: verb,
  });
  if (answer === null || !answer.trim()) return null;
  const path = resolveTyped(ctx.dir, answer);
  // Only a folder that is not there is offered for creating; a failed look is an error.
  const there = await ctx.fs.stat(path);
  if (there) {
    if (!there.is_directory) throw new Error(`${path} is a file, not a folder`);
    return there.path || path;
  }
  const make = await dialogs.confirm({
    title: "Create folder?",
    message: `${path} doesn't exist yet. Create it?`,
    confirmText: "Create folder",
  });
  if (!make) return null;
  await ctx.fs.mkdir(path);
  const made = await ctx.fs.stat(path).catch(() => null);
  return made?.path || path;
}

export async function copyOrMoveTo(ctx: ActionContext, rows: FileEntry[], op: "copy" | "move"): Promise<ActionResult> {
  if (!rows.length) return NOTHING;
  const verb = op === "copy" ? "Copy" : "Move";
  let target: string | null;
  try {
    target = await askFolder(ctx, `${verb} ${label(rows)} to`, verb);
  } catch (e) {
    return { changed: false, error: errorText(e) };
  }
  if (target === null) return NOTHING;
  const folders = rows.filter((r) => r.isDirectory);
  if (op === "copy" && folders.length) {
    const ok = await dialogs.confirm({
      title: folders.length === 1 ? "Copy folder?" : `Copy ${folders.length} folders?`,
      message: "Folders are copied with everything in them, which can take a while for large folders.",
      items: itemList(folders),
      confirmText: "Copy",
    });
    if (!ok) return NOTHING;
  }
  const into = folders.find((f) => isInside(target, f.path));
  if (into) return { changed: false, error: `Can't ${op} ${into.name} into itself.` };
  const dest = target;
  const failures = await busy(ctx, op === "copy" ? "Copying..." : "Moving...", () =>
    eachRow(rows, async (r) => {
      const to = ctx.fs.join(dest, r.name);
      if (to === r.path) throw new Error("is already in that folder");
      await (op === "copy" ? ctx.fs.copy(r.path, to) : ctx.fs.rename(r.path, to));
    }),
  );
  const done = op === "copy" ? "copied" : "moved";
  if (failures.length) return { changed: true, error: `Some items couldn't be ${done}:\n` + failureSummary(failures) };
  return { changed: true, notice: `${verb === "Copy" ? "Copied" : "Moved"} ${label(rows)} to ${dest}` };
}

export async function duplicate(ctx: ActionContext, rows: FileEntry[]): Promise<ActionResult> {
  if (!rows.length) return NOTHING;
  const folders = rows.filter((r) => r.isDirectory);
  if (folders.length) {
    const ok = await dialogs.confirm({
      title: folders.length === 1 ? "Duplicate folder?" : `Duplicate ${folders.length} folders?`,
      message: "Folders are duplicated with everything in them, which can take a while for large folders.",
      items: itemList(folders),
      confirmText: "Duplicate",
    });
    if (!ok) return NOTHING;
  }
  const taken = new Set(ctx.names);
  let last = "";
  const failures = await busy(ctx, "Duplicating...", () =>
    eachRow(rows, async (r) => {
      const name = copyName(r.name, r.isDirectory, taken);
      taken.add(name);
      last = await ctx.fs.copy(r.path, ctx.fs.join(ctx.dir, name));
    }),
  );
  if (failures.length) return { changed: true, error: "Some items couldn't be duplicated:\n" + failureSummary(failures) };
  return { changed: true, notice: rows.length === 1 ? "Created " + baseName(last) : "Duplicated " + countText(rows) };
}
