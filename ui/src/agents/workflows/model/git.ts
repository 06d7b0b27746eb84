// What git's answers in a review say: the status of a folder and its diff.
import { readKeyValues } from "../../model/workflows";

export type EntryKind = "modified" | "added" | "deleted" | "renamed" | "copied" | "untracked" | "conflict" | "typechange";

export const KIND_LETTER: Record<EntryKind, string> = {
  modified: "M", added: "A", deleted: "D", renamed: "R", copied: "C", untracked: "U", conflict: "!", typechange: "T",
};

export interface StatusEntry {
  path: string;
  from?: string;
  index: string;
  worktree: string;
  kind: EntryKind;
  staged: boolean;
  unstaged: boolean;
}

export interface GitStatus {
  branch: string;
  upstream: string;
  ahead: number;
  behind: number;
  gh: boolean;
  entries: StatusEntry[];
}

export const STATUS_MARK = "---STATUS---";

function kindOf(x: string, y: string): EntryKind {
  if (x === "?" && y === "?") return "untracked";
  if (x === "U" || y === "U" || (x === "A" && y === "A") || (x === "D" && y === "D")) return "conflict";
  const letter = x === " " ? y : x;
  switch (letter) {
    case "A": return "added";
    case "D": return "deleted";
    case "R": return "renamed";
    case "C": return "copied";
    case "T": return "typechange";
    default: return "modified";
  }
}

// The entries of `git status --porcelain=v1 -z`: a rename or copy takes the next record as its
// old path.
export function parseStatusEntries(z: string): StatusEntry[] {
  const records = z.split("\0");
  const out: StatusEntry[] = [];
  for (let i = 0; i < records.length; i++) {
    const r = records[i];
    if (r.length < 4) continue;
    const x = r[0];
    const y = r[1];
    const e: StatusEntry = { path: r.slice(3), index: x, worktree: y, kind: kindOf(x, y), staged: x !== " " && x !== "?", unstaged: y !== " " || x === "?" };
    if (x === "R" || x === "C" || y === "R" || y === "C") {
      const from = records[i + 1];
      if (from !== undefined) e.from = from;
      i++;
    }
    out.push(e);
  }
  return out;
}

export function parseStatus(stdout: string): GitStatus {
  const at = stdout.indexOf(STATUS_MARK);
  const head = at < 0 ? stdout : stdout.slice(0, at);
  const kv = readKeyValues(head);
  const [behind, ahead] = (kv.AHEADBEHIND ?? "").trim().split(/\s+/).map((n) => Number.parseInt(n, 10));
  const tail = at < 0 ? "" : stdout.slice(at + STATUS_MARK.length).replace(/^\n/, "");
  return {
    branch: kv.BRANCH ?? "",
    upstream: kv.UPSTREAM ?? "",
    ahead: Number.isFinite(ahead) ? ahead : 0,
    behind: Number.isFinite(behind) ? behind : 0,
    gh: kv.GH === "1",
    entries: parseStatusEntries(tail),
  };
}

// --- diffs ---

export type LineKind = "add" | "del" | "context" | "note";

export interface DiffLine {
  kind: LineKind;
  text: string;
  oldNo?: number;
  newNo?: number;
}

export interface Hunk {
  header: string;
  lines: DiffLine[];
}

export type FileStatus = "modified" | "added" | "deleted" | "renamed";

export interface DiffFile {
  path: string;
  oldPath: string;
  newPath: string;
  status: FileStatus;
  binary: boolean;
  hunks: Hunk[];
  additions: number;
  deletions: number;
  // Listed by the status only: no content or counts.
  statusOnly?: boolean;
}

const ESCAPES: Record<string, number> = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11, '"': 34, "\\": 92 };

// A path as git writes it: in double quotes with C escapes (octal bytes of UTF-8) when needed.
export function unquotePath(raw: string): string {
  if (!raw.startsWith('"')) return raw;
  const bytes: number[] = [];
  const enc = new TextEncoder();
  for (let i = 1; i < raw.length; i++) {
    const c = raw[i];
    if (c === '"') break;
    if (c === "\\" && i + 1 < raw.length) {
      const n = raw[i + 1];
      if (/[0-7]/.test(n) && /^[0-7]{3}$/.test(raw.slice(i + 1, i + 4))) {
        bytes.push(Number.parseInt(raw.slice(i + 1, i + 4), 8));
        i += 3;
        continue;
      }
      if (Object.hasOwn(ESCAPES, n)) {
        bytes.push(ESCAPES[n]);
        i += 1;
        continue;
      }
    }
    bytes.push(...enc.encode(c));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

// One path token at the start of text: quoted up to its closing quote, else up to the next space
// (or the end).
function takePath(text: string): { path: string; rest: string } {
  if (text.startsWith('"')) {
    let i = 1;
    while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
    return { path: unquotePath(text.slice(0, i + 1)), rest: text.slice(i + 1).replace(/^ /, "") };
  }
  return { path: text, rest: "" };
}

function gitHeaderPaths(rest: string): { old: string; new: string } {
  // diff --git a/<old> b/<new>: quoted forms split by their quotes; plain forms at " b/" in the
  // middle (a path with " b/" in it is ambiguous to git itself).
  if (rest.startsWith('"')) {
    const a = takePath(rest);
    const b = a.rest.startsWith('"') ? takePath(a.rest).path : a.rest;
    return { old: strip(a.path, "a/"), new: strip(b, "b/") };
  }
  const q = rest.indexOf(' "');
  if (q >= 0) return { old: strip(rest.slice(0, q), "a/"), new: strip(takePath(rest.slice(q + 1)).path, "b/") };
  const half = (rest.length - 1) / 2;
  if (Number.isInteger(half) && rest.slice(2, half) === rest.slice(half + 3) && rest[half] === " ") {
    return { old: strip(rest.slice(0, half), "a/"), new: strip(rest.slice(half + 1), "b/") };
  }
  const at = rest.indexOf(" b/");
  if (at < 0) return { old: strip(rest, "a/"), new: strip(rest, "a/") };
  return { old: strip(rest.slice(0, at), "a/"), new: strip(rest.slice(at + 1), "b/") };
}

const strip = (p: string, prefix: string) => (p.startsWith(prefix) ? p.slice(prefix.length) : p);

function markerPath(text: string): string {
  const raw = text.startsWith('"') ? takePath(text).path : text.replace(/\t.*$/, "");
  if (raw === "/dev/null") return raw;
  return raw.startsWith("a/") || raw.startsWith("b/") ? raw.slice(2) : raw;
}

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function parseDiff(text: string): DiffFile[] {
  const files: DiffFile[] = [];
  let f: (DiffFile & { renamed: boolean }) | null = null;
  let hunk: Hunk | null = null;
  let oldNo = 0;
  let newNo = 0;
  const finish = () => {
    if (!f) return;
    const { renamed, ...file } = f;
    if (file.oldPath === "/dev/null") file.status = "added";
    else if (file.newPath === "/dev/null") file.status = "deleted";
    else if (renamed || file.oldPath !== file.newPath) file.status = "renamed";
    else file.status = "modified";
    file.path = file.status === "deleted" ? file.oldPath : file.newPath;
    files.push(file);
  };
  // Lines are cut straight from the text, without splitting it first: a 4 MiB diff has some
  // 60,000 of them, and each would otherwise be copied twice.
  const end = text.length;
  for (let at = 0; at < end; ) {
    let nl = text.indexOf("\n", at);
    if (nl < 0) nl = end;
    const from = at;
    at = nl + 1;
    const c = from < nl ? text.charCodeAt(from) : -1;
    // Inside a hunk most lines are changes or context: told by their first character alone, as
    // a file's next header ("diff --git") and hunk ("@@") start with other ones.
    if (hunk && f && (c === 43 || c === 45 || c === 32)) {
      const body = text.slice(from + 1, nl);
      if (c === 43) {
        hunk.lines.push({ kind: "add", text: body, newNo: newNo++ });
        f.additions++;
      } else if (c === 45) {
        hunk.lines.push({ kind: "del", text: body, oldNo: oldNo++ });
        f.deletions++;
      } else hunk.lines.push({ kind: "context", text: body, oldNo: oldNo++, newNo: newNo++ });
      continue;
    }
    const line = text.slice(from, nl);
    if (c === 100 && line.startsWith("diff --git ")) {
      finish();
      const p = gitHeaderPaths(line.slice("diff --git ".length));
      f = { path: p.new, oldPath: p.old, newPath: p.new, status: "modified", binary: false, hunks: [], additions: 0, deletions: 0, renamed: false };
      hunk = null;
      continue;
    }
    if (!f) continue;
    const m = c === 64 ? HUNK.exec(line) : null;
    if (m) {
      hunk = { header: line, lines: [] };
      f.hunks.push(hunk);
      oldNo = Number(m[1]);
      newNo = Number(m[2]);
      continue;
    }
    if (!hunk) {
      if (line.startsWith("new file mode")) f.oldPath = "/dev/null";
      else if (line.startsWith("deleted file mode")) f.newPath = "/dev/null";
      else if (line.startsWith("rename from ")) {
        f.oldPath = unquotePath(line.slice(12));
        f.renamed = true;
      } else if (line.startsWith("rename to ")) {
        f.newPath = unquotePath(line.slice(10));
        f.renamed = true;
      } else if (line.startsWith("--- ")) f.oldPath = markerPath(line.slice(4));
      else if (line.startsWith("+++ ")) f.newPath = markerPath(line.slice(4));
      else if (line.startsWith("Binary files ") || line.startsWith("GIT binary patch")) f.binary = true;
      continue;
    }
    if (c === 92) hunk.lines.push({ kind: "note", text: line });
    else if (line === "") hunk.lines.push({ kind: "context", text: "", oldNo: oldNo++, newNo: newNo++ });
  }
  finish();
  return files;
}

const FILE_START = "diff --git ";

// Where each file of the diff starts: a "diff --git" line (no line of a hunk starts so).
export function diffFileStarts(text: string): number[] {
  const starts: number[] = [];
  if (text.startsWith(FILE_START)) starts.push(0);
  for (let at = text.indexOf("\n" + FILE_START); at >= 0; at = text.indexOf("\n" + FILE_START, at + 1)) starts.push(at + 1);
  return starts;
}

// The same files as parseDiff, a file at a time with `pause` awaited whenever a turn has taken
// `turnMs`, so that a diff of megabytes does not hold the page; null when `pause` answers false
// (the review went elsewhere meanwhile).
export async function parseDiffInTurns(text: string, pause: () => Promise<boolean>, turnMs: number, now = () => performance.now()): Promise<DiffFile[] | null> {
  const starts = diffFileStarts(text);
  const files: DiffFile[] = [];
  let since = now();
  for (let i = 0; i < starts.length; i++) {
    for (const f of parseDiff(text.slice(starts[i], i + 1 < starts.length ? starts[i + 1] : text.length))) files.push(f);
    if (i + 1 < starts.length && now() - since >= turnMs) {
      if (!(await pause())) return null;
      since = now();
    }
  }
  return files;
}

// The diff's files, then the files of the status that the diff did not show.
export function reviewFiles(diff: DiffFile[], status: GitStatus): DiffFile[] {
  const seen = new Set(diff.map((f) => f.path));
  const extra: DiffFile[] = [];
  for (const e of status.entries) {
    if (seen.has(e.path)) continue;
    seen.add(e.path);
    const st: FileStatus = e.kind === "added" || e.kind === "untracked" ? "added" : e.kind === "deleted" ? "deleted" : e.kind === "renamed" ? "renamed" : "modified";
    extra.push({ path: e.path, oldPath: e.from ?? e.path, newPath: e.path, status: st, binary: false, hunks: [], additions: 0, deletions: 0, statusOnly: true });
  }
  return [...diff, ...extra];
}

// --- side by side ---

export interface SideRow {
  old?: DiffLine;
  new?: DiffLine;
  note?: DiffLine;
}

export function sideBySide(h: Hunk): SideRow[] {
  const rows: SideRow[] = [];
  const lines = h.lines;
  for (let i = 0; i < lines.length; ) {
    const l = lines[i];
    if (l.kind === "context") {
      rows.push({ old: l, new: l });
      i++;
    } else if (l.kind === "note") {
      rows.push({ note: l });
      i++;
    } else {
      const dels: DiffLine[] = [];
      const adds: DiffLine[] = [];
      while (i < lines.length && lines[i].kind === "del") dels.push(lines[i++]);
      while (i < lines.length && lines[i].kind === "add") adds.push(lines[i++]);
      for (let k = 0; k < Math.max(dels.length, adds.length); k++) rows.push({ old: dels[k], new: adds[k] });
    }
  }
  return rows;
}
