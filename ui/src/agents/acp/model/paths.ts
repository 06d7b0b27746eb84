// Which paths an agent may touch without asking, told by the path alone (the adapter runs with
// the user's rights there anyway), and the part of a file it asked for.

const DRIVE = /^[A-Za-z]:[\\/]/;

export const isDrivePath = (p: string): boolean => DRIVE.test(p);

export function isAbsolutePath(p: unknown): p is string {
  return typeof p === "string" && (p.startsWith("/") || isDrivePath(p));
}

// A comparable key of an absolute path: the root, "/", then the segments with "." and ".."
// worked out; drive paths compare without case. None for anything else.
export function normalizePathKey(p: unknown): string | null {
  if (typeof p !== "string" || p === "" || p.includes("\0") || !isAbsolutePath(p)) return null;
  const drive = isDrivePath(p);
  let root: string;
  let rest: string;
  if (drive) {
    const slashed = p.replace(/\\/g, "/");
    root = slashed.slice(0, 2).toLowerCase();
    rest = slashed.slice(3);
  } else {
    root = "";
    rest = p.slice(1);
  }
  const kept: string[] = [];
  for (const seg of rest.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") kept.pop();
    else kept.push(drive ? seg.toLowerCase() : seg);
  }
  return root + "/" + kept.join("/");
}

export function isInsideFolder(folder: unknown, path: unknown): boolean {
  const f = normalizePathKey(folder);
  const k = normalizePathKey(path);
  if (f === null || k === null) return false;
  if (k === f) return true;
  return k.startsWith(f.endsWith("/") ? f : f + "/");
}

const given = (n: unknown): number | undefined => (typeof n === "number" && Number.isFinite(n) ? Math.trunc(n) : undefined);

// Lines from `line` (counting from 1), `limit` of them when above 0.
export function sliceLines(text: string, line?: unknown, limit?: unknown): string {
  const from = given(line);
  const count = given(limit);
  if (!from && !count) return text;
  const start = Math.max(0, (from ?? 1) - 1);
  const lines = text.split("\n");
  return lines.slice(start, count !== undefined && count > 0 ? start + count : undefined).join("\n");
}
