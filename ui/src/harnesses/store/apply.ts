// Building a plan from the folder's files and writing it, through the session's file commands.
import { isServiceEnabled } from "../../shell/model/services";
import { useTerminalStore } from "../../terminal/store";
import { type FolderTexts, type HarnessPlan, planApply, planPaths, planRemove, type PlanOptions, writesFile } from "../model/harnessPlan";
import type { HarnessKind, HarnessPackage } from "../model/manifest";
import { checkHarnessPath } from "../model/paths";
import { readRecord, RECORD_PATH, writeRecord } from "../model/record";
import { detectTarget } from "./detection";
import { loadHarness } from "./catalogue";
import { ProjectFiles, type ProjectListing } from "./projectFiles";

export const SERVICE_OFF = "Switch on Stack harnesses first.";
const linkedError = (path: string) => `${path} is a symbolic link, or lies in a linked folder; nothing is written through it`;

type Files = Pick<ProjectFiles, "read" | "write" | "mkdir" | "removeFile" | "removeEmptyFolder" | "list">;

export interface ApplySession {
  id: string;
}

export interface ApplyDeps {
  files: (sessionId: string, folder: string) => Files;
  loadHarness: (id: string) => Promise<HarnessPackage>;
  serviceOn: () => boolean;
  redetect: (sessionId: string, folder: string, kind: HarnessKind) => Promise<void>;
  now: () => Date;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The file commands follow links, so a path that is a link or lies under a linked folder could
// write anywhere the link points (a cloned ".claude" → "~/.claude" would reach the user's global
// agent settings). Every folder from the target down is listed; the target itself may be a link.
function linkFinder(files: Files) {
  const listings = new Map<string, Promise<ProjectListing | null>>();
  const list = (dir: string) => {
    let l = listings.get(dir);
    if (!l) listings.set(dir, (l = files.list(dir).catch(() => null)));
    return l;
  };
  return (paths: readonly string[]) => linkedPaths(list, paths);
}

async function linkedPaths(list: (dir: string) => Promise<ProjectListing | null>, paths: readonly string[]): Promise<Set<string>> {
  const linked = new Set<string>();
  for (const path of paths) {
    const parts = path.split("/");
    for (let i = 0; i < parts.length; i++) {
      const listing = await list(parts.slice(0, i).join("/"));
      if (!listing) break;
      if (listing.links.includes(parts[i])) {
        linked.add(path);
        break;
      }
      if (i < parts.length - 1 && !listing.folders.some((f) => f.name === parts[i])) break;
    }
  }
  return linked;
}

// Every folder above the paths, up to the target's own children, deepest first.
export function emptiedFolders(paths: readonly string[]): string[] {
  const dirs = new Set<string>();
  for (const p of paths) for (let cut = p.lastIndexOf("/"); cut > 0; cut = p.lastIndexOf("/", cut - 1)) dirs.add(p.slice(0, cut));
  return [...dirs].sort((a, b) => b.split("/").length - a.split("/").length || a.localeCompare(b));
}

export function createApply(deps: ApplyDeps) {
  async function buildPlan(session: ApplySession, folder: string, harnessId: string, kind: "apply" | "remove", options: PlanOptions = {}): Promise<HarnessPlan> {
    const files = deps.files(session.id, folder);
    const pkg = kind === "apply" ? await deps.loadHarness(harnessId) : null;
    const findLinks = linkFinder(files);
    if ((await findLinks([RECORD_PATH])).size) throw new Error(linkedError(RECORD_PATH));
    const record = readRecord(await files.read(RECORD_PATH));
    const paths = planPaths(pkg?.manifest.files.map((f) => f.path) ?? [], record, harnessId, kind === "apply");
    const linked = await findLinks(paths);
    const texts: FolderTexts = new Map();
    for (const path of paths) texts.set(path, linked.has(path) ? null : await files.read(path));
    const plan = pkg ? planApply(pkg, texts, record, deps.now().toISOString(), options) : planRemove(harnessId, texts, record);
    if (!linked.size) return plan;
    for (const c of plan.changes) {
      if (!linked.has(c.path)) continue;
      c.action = "skip";
      c.after = c.before;
      c.error = linkedError(c.path);
    }
    // A file left unwritten keeps what the record said of it before, or stays out of it.
    const before = record?.harnesses.find((h) => h.id === harnessId)?.files ?? [];
    const mine = plan.record?.harnesses.find((h) => h.id === harnessId);
    if (mine && plan.kind !== "remove") {
      mine.files = mine.files.flatMap((f) => (linked.has(f.path) ? before.filter((b) => b.path === f.path) : [f]));
    }
    plan.callouts = plan.callouts.filter((c) => !linked.has(c.file));
    return plan;
  }

  async function applyPlan(session: ApplySession, folder: string, plan: HarnessPlan): Promise<void> {
    if (!deps.serviceOn()) throw new Error(SERVICE_OFF);
    const files = deps.files(session.id, folder);
    const written: string[] = [];
    const deleted: string[] = [];
    try {
      if (plan.harness.kind === "server" && plan.kind !== "remove") await files.mkdir();
      for (const c of plan.changes) {
        if (!writesFile(c) || checkHarnessPath(c.path) !== null) continue;
        if (c.action === "delete") {
          await files.removeFile(c.path);
          deleted.push(c.path);
        } else await files.write(c.path, c.after ?? "");
        written.push(c.path);
      }
      if (plan.record) await files.write(RECORD_PATH, writeRecord(plan.record));
      else {
        await files.removeFile(RECORD_PATH);
        deleted.push(RECORD_PATH);
      }
      // Folders these deletions left empty go too, deepest first, so a removal gives the tree back.
      for (const dir of emptiedFolders(deleted)) await files.removeEmptyFolder(dir).catch(() => undefined);
    } catch (e) {
      const done = written.length ? ` (already written: ${written.join(", ")}; applying again is safe)` : "";
      throw new Error(message(e) + done);
    } finally {
      await deps.redetect(session.id, folder, plan.harness.kind).catch(() => undefined);
    }
  }

  return { buildPlan, applyPlan };
}

const terminal = () => useTerminalStore.getState();

export const harnessApply = createApply({
  files: (sessionId, folder) => new ProjectFiles(sessionId, folder),
  loadHarness,
  serviceOn: () => isServiceEnabled(terminal().settings, "stack-harnesses"),
  redetect: (sessionId, folder, kind) => detectTarget(terminal().sessions[sessionId], folder, true, kind),
  now: () => new Date(),
});

export const buildPlan = harnessApply.buildPlan;
export const applyPlan = harnessApply.applyPlan;
