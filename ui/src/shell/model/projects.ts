// The local project list: folder paths normalised and compared as the system does, names,
// order, and one open at a time per folder.
export interface LocalProject {
  path: string;
  lastOpenedAt: number;
  name?: string;
  shell?: string;
}

const DRIVE = /^[A-Za-z]:$/;

export function normaliseProjectPath(path: string): string {
  const t = (path ?? "").trim();
  if (!t) return "";
  const stripped = t.replace(/[\\/]+$/, "");
  if (!stripped) return t[0];
  if (DRIVE.test(stripped)) return stripped + (t.includes("/") ? "/" : "\\");
  return stripped;
}

function isWindowsPath(p: string): boolean {
  return /^[A-Za-z]:/.test(p) || p.includes("\\");
}

export function projectKey(path: string): string {
  const n = normaliseProjectPath(path);
  return isWindowsPath(n) ? n.replace(/\//g, "\\").toLowerCase() : n;
}

export function folderName(path: string): string {
  const parts = normaliseProjectPath(path).split(/[\\/]/).filter(Boolean);
  return parts.at(-1) ?? ((path ?? "").trim() || "Local project");
}

export function projectName(p: LocalProject): string {
  return p.name?.trim() || folderName(p.path);
}

export function lastSegment(path: string): string {
  const stripped = path.replace(/[\\/]+$/, "");
  const cut = stripped.slice(Math.max(stripped.lastIndexOf("/"), stripped.lastIndexOf("\\")) + 1);
  return cut || path;
}

export function findProject(list: LocalProject[], path: string): LocalProject | undefined {
  const k = projectKey(path);
  return list.find((p) => projectKey(p.path) === k);
}

export function recordProjectOpen(list: LocalProject[], open: { path: string; shell?: string }, now: number): LocalProject[] {
  const path = normaliseProjectPath(open.path);
  if (!path) return list;
  const k = projectKey(path);
  const at = list.findIndex((p) => projectKey(p.path) === k);
  if (at < 0) return [{ path, lastOpenedAt: now, ...(open.shell ? { shell: open.shell } : {}) }, ...list];
  return list.map((p, i) => (i === at ? { ...p, lastOpenedAt: now, ...(open.shell ? { shell: open.shell } : {}) } : p));
}

export function renameProject(list: LocalProject[], path: string, name: string): LocalProject[] {
  const k = projectKey(path);
  return list.map((p) => {
    if (projectKey(p.path) !== k) return p;
    const t = name.trim();
    const next = { ...p };
    if (t && t !== folderName(p.path)) next.name = t;
    else delete next.name;
    return next;
  });
}

export function removeProject(list: LocalProject[], path: string): LocalProject[] {
  const k = projectKey(path);
  return list.filter((p) => projectKey(p.path) !== k);
}

export function sanitiseProjects(value: unknown): LocalProject[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: LocalProject[] = [];
  for (const v of value) {
    if (typeof v !== "object" || v === null || typeof (v as LocalProject).path !== "string") continue;
    const e = v as Record<string, unknown>;
    const path = normaliseProjectPath(e.path as string);
    if (!path) continue;
    const k = projectKey(path);
    if (seen.has(k)) continue;
    seen.add(k);
    const at = typeof e.lastOpenedAt === "number" && Number.isFinite(e.lastOpenedAt) ? e.lastOpenedAt : 0;
    const p: LocalProject = { path, lastOpenedAt: at };
    if (typeof e.name === "string" && e.name.trim()) p.name = e.name.trim();
    if (typeof e.shell === "string" && e.shell.trim()) p.shell = e.shell.trim();
    out.push(p);
  }
  return out;
}

const collator = typeof Intl !== "undefined" ? new Intl.Collator(undefined, { numeric: true, sensitivity: "base" }) : null;

export function sortProjects(list: LocalProject[]): LocalProject[] {
  return [...list].sort((a, b) => (collator ? collator.compare(projectName(a), projectName(b)) : projectName(a).localeCompare(projectName(b))));
}

export function projectSessions<S extends { isLocalFolder?: unknown; projectPath?: unknown }>(sessions: S[], path: string): S[] {
  const k = projectKey(path);
  return sessions.filter((s) => s.isLocalFolder === true && typeof s.projectPath === "string" && projectKey(s.projectPath) === k);
}

// One open per project folder at a time: a second request joins the running one.
const running = new Map<string, Promise<unknown>>();
export function openOnce<T>(path: string, run: () => Promise<T>): { promise: Promise<T>; joined: boolean } {
  const k = projectKey(path);
  const cur = running.get(k) as Promise<T> | undefined;
  if (cur) return { promise: cur, joined: true };
  const promise = run().finally(() => running.delete(k));
  running.set(k, promise);
  return { promise, joined: false };
}
