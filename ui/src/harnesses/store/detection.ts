// Detection runs: which harnesses fit a session's project folder or its server, what the folder's
// record says is applied there, and which commands apply. Results live for the run of the
// application, keyed by session and folder.
import { create } from "zustand";
import { invokeCommand } from "../../bridge/bridge";
import { runWorkflow } from "../../agents/store/workflows";
import type { WorkflowExecResult } from "../../agents/model/workflows";
import { isServiceEnabled } from "../../shell/model/services";
import { promptFolder } from "../../terminal/model/commandRunner";
import type { Session } from "../../terminal/model/records";
import { useTerminalStore } from "../../terminal/store";
import { getTerminal, isAlternateScreen } from "../../terminal/widget/registry";
import {
  collectNeeds,
  commandFlags,
  type CommandFlags,
  emptyFacts,
  firstFolder,
  fittingNames,
  harnessesOfKind,
  type HarnessMatch,
  parseOsRelease,
  PATTERN_READ_LIMIT,
  PROGRAM_FOLDERS,
  PROGRAM_PROBE,
  rankHarnesses,
  targetKey,
  tidyFolder,
} from "../model/detect";
import type { HarnessKind, HarnessManifest } from "../model/manifest";
import { readRecord, RECORD_PATH, type HarnessRecord } from "../model/record";
import { catalogue as defaultCatalogue } from "./catalogue";
import { type Invoke, ProjectFiles } from "./projectFiles";

export const DETECTION_REUSE_MS = 60_000;
export const DEFAULT_OPS_FOLDER = "~/ops";
const SERVICE = "stack-harnesses";

export interface HarnessTarget {
  status: "checking" | "ready" | "error";
  matches: HarnessMatch[];
  record: HarnessRecord | null;
  flags: Record<string, CommandFlags>;
  checkedAt: number;
  error?: string;
}

export interface DetectionState {
  targets: Record<string, HarnessTarget>;
  folders: Record<string, string>;
  opsFolders: Record<string, string>;
}

type TargetSession = Pick<Session, "id" | "hostId" | "status" | "protocol" | "projectPath" | "currentWorkingDirectory">;

export interface DetectionDeps {
  invoke: Invoke;
  runScript: (sessionId: string, script: string, args: string[], timeoutSecs: number) => Promise<WorkflowExecResult>;
  files: (sessionId: string, root: string) => ProjectFiles;
  refreshCatalogue: () => Promise<void>;
  manifests: () => HarnessManifest[];
  serviceOn: () => boolean;
  now: () => number;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createDetection(deps: DetectionDeps) {
  const store = create<DetectionState>(() => ({ targets: {}, folders: {}, opsFolders: {} }));
  let runs = new Map<string, Promise<void>>();
  let generation = 0;

  const setTarget = (key: string, target: HarnessTarget, gen: number) => {
    if (gen !== generation) return;
    store.setState((s) => ({ targets: { ...s.targets, [key]: target } }));
  };

  function isTarget(session: TargetSession | undefined): session is TargetSession {
    return !!session && deps.serviceOn() && session.protocol !== "serial" && session.protocol !== "telnet" && session.status === "connected";
  }

  async function hostFacts(sessionId: string, needs: ReturnType<typeof collectNeeds>, facts: ReturnType<typeof emptyFacts>) {
    for (const path of needs.hostPaths) {
      try {
        if ((await deps.invoke<unknown>("remote_stat", { sessionId, path })) != null) facts.hostPaths.add(path);
      } catch {
        // Missing.
      }
    }
    if (needs.osRelease) {
      try {
        const text = await deps.invoke<unknown>("read_remote_file", { sessionId, filePath: "/etc/os-release" });
        facts.osRelease = typeof text === "string" ? parseOsRelease(text) : null;
      } catch {
        facts.osRelease = null;
      }
    }
    if (needs.commands.length) {
      let out: string | null = null;
      try {
        out = (await deps.runScript(sessionId, PROGRAM_PROBE, needs.commands, 15)).stdout;
      } catch {
        out = null;
      }
      if (out !== null) {
        const wanted = new Set(needs.commands);
        for (const line of out.split("\n")) if (wanted.has(line.trim())) facts.commands.add(line.trim());
      } else {
        // No way to run scripts here: look for each program where programs live.
        for (const name of needs.commands) {
          for (const folder of PROGRAM_FOLDERS) {
            try {
              if ((await deps.invoke<unknown>("remote_stat", { sessionId, path: `${folder}/${name}` })) != null) {
                facts.commands.add(name);
                break;
              }
            } catch {
              // Not there.
            }
          }
        }
      }
    }
  }

  async function run(session: TargetSession, folder: string, kind: HarnessKind, key: string, gen: number) {
    const before = store.getState().targets[key];
    setTarget(key, before ? { ...before, status: "checking", error: undefined } : { status: "checking", matches: [], record: null, flags: {}, checkedAt: 0 }, gen);
    try {
      try {
        await deps.refreshCatalogue();
      } catch {
        // The built-in kits stay whatever the online catalogue does.
      }
      const manifests = harnessesOfKind(deps.manifests(), kind);
      const files = deps.files(session.id, folder);
      let isFolder = false;
      try {
        isFolder = (await files.stat(""))?.is_directory === true;
      } catch {
        isFolder = false;
      }
      if (!isFolder && kind === "project") throw new Error(`${folder} is not a folder on this host`);
      const needs = collectNeeds(manifests);
      const facts = emptyFacts();
      if (isFolder) {
        for (const path of needs.paths) {
          try {
            if (await files.stat(path)) facts.existing.add(path);
          } catch {
            // Missing.
          }
        }
        const read = async (path: string) => {
          if (facts.contents.has(path)) return;
          try {
            facts.contents.set(path, await files.read(path));
          } catch {
            facts.contents.set(path, null);
          }
        };
        for (const path of needs.reads) await read(path);
        for (const dir of needs.lists) {
          try {
            const l = await files.list(dir);
            facts.listings.set(dir, [...l.files, ...l.folders.map((f) => f.name)]);
          } catch {
            // An unreadable folder lists nothing.
          }
        }
        for (const entry of needs.patternReads) for (const path of fittingNames(entry, facts.listings).slice(0, PATTERN_READ_LIMIT)) await read(path);
      }
      if (needs.hostPaths.length || needs.commands.length || needs.osRelease) await hostFacts(session.id, needs, facts);
      let record: HarnessRecord | null = null;
      if (isFolder) {
        try {
          record = readRecord(await files.read(RECORD_PATH));
        } catch {
          record = null;
        }
      }
      const flags: Record<string, CommandFlags> = {};
      for (const m of manifests) flags[m.id] = commandFlags(m, facts);
      setTarget(key, { status: "ready", matches: rankHarnesses(manifests, facts), record, flags, checkedAt: deps.now() }, gen);
    } catch (e) {
      setTarget(key, { status: "error", matches: [], record: null, flags: {}, checkedAt: deps.now(), error: message(e) }, gen);
    }
  }

  return {
    store,
    isTarget,
    detectTarget(session: TargetSession | undefined, folder: string, force = false, kind: HarnessKind = "project"): Promise<void> {
      if (!isTarget(session)) return Promise.resolve();
      const key = targetKey(session.id, folder);
      const under = runs.get(key);
      if (under) return under;
      const last = store.getState().targets[key];
      if (!force && last && last.status !== "error" && deps.now() - last.checkedAt < DETECTION_REUSE_MS) return Promise.resolve();
      const gen = generation;
      const mine = runs;
      const p = run(session, folder, kind, key, gen).finally(() => {
        if (mine.get(key) === p) mine.delete(key);
      });
      runs.set(key, p);
      return p;
    },
    setProjectFolder(sessionId: string, folder: string): void {
      const f = tidyFolder(folder);
      store.setState((s) => ({ folders: { ...s.folders, [sessionId]: f } }));
    },
    chosenFolder: (sessionId: string): string | undefined => store.getState().folders[sessionId],
    // Forgets every target and run, as when the service is switched off.
    clear(): void {
      generation++;
      runs = new Map();
      store.setState({ targets: {} });
    },
  };
}

// The folder shown in the terminal's prompt, read up to the cursor, only on the main screen.
export function promptLineFolder(sessionId: string): string | null {
  const term = getTerminal(sessionId);
  if (!term || isAlternateScreen(sessionId)) return null;
  const buf = term.buffer.active;
  const line = buf.getLine(buf.baseY + buf.cursorY)?.translateToString(false, 0, buf.cursorX) ?? "";
  return promptFolder(line);
}

export const detection = createDetection({
  invoke: invokeCommand,
  runScript: runWorkflow,
  files: (sessionId, root) => new ProjectFiles(sessionId, root),
  refreshCatalogue: () => defaultCatalogue.refreshCatalogue(false),
  manifests: () => defaultCatalogue.catalogueManifests(),
  serviceOn: () => isServiceEnabled(useTerminalStore.getState().settings, SERVICE),
  now: () => Date.now(),
});

export const useHarnessTargets = detection.store;

export function projectFolder(session: TargetSession): string | null {
  return firstFolder([detection.chosenFolder(session.id), session.projectPath, session.currentWorkingDirectory, promptLineFolder(session.id)]);
}

interface HarnessSettings {
  opsFolders?: Record<string, string>;
}
const harnessSettings = (): HarnessSettings => (useTerminalStore.getState().settings.stackHarnesses as HarnessSettings | undefined) ?? {};
const savedHostOf = (session: Pick<Session, "hostId">) => useTerminalStore.getState().savedHosts.find((h) => h.id === session.hostId);

export function opsFolder(session: Pick<Session, "id" | "hostId">): string {
  if (savedHostOf(session)) {
    const folders = harnessSettings().opsFolders ?? {};
    const saved = Object.hasOwn(folders, session.hostId) ? folders[session.hostId] : undefined;
    return typeof saved === "string" && saved.trim() ? saved : DEFAULT_OPS_FOLDER;
  }
  return detection.store.getState().opsFolders[session.id] ?? DEFAULT_OPS_FOLDER;
}

// A saved host keeps its ops folder in the settings; a session without one only for this run.
export function setOpsFolder(session: Pick<Session, "id" | "hostId">, folder: string): void {
  const f = tidyFolder(folder) || DEFAULT_OPS_FOLDER;
  if (savedHostOf(session)) {
    const group = harnessSettings();
    const opsFolders = { ...(group.opsFolders ?? {}) };
    Object.defineProperty(opsFolders, session.hostId, { value: f, enumerable: true, configurable: true, writable: true });
    // The settings replace whole groups.
    useTerminalStore.getState().updateSettings({ stackHarnesses: { ...group, opsFolders } });
    return;
  }
  detection.store.setState((s) => ({ opsFolders: { ...s.opsFolders, [session.id]: f } }));
}

export const setProjectFolder = (sessionId: string, folder: string) => detection.setProjectFolder(sessionId, folder);
export const detectTarget = (session: TargetSession | undefined, folder: string, force = false, kind: HarnessKind = "project") =>
  detection.detectTarget(session, folder, force, kind);

let wasOn = isServiceEnabled(useTerminalStore.getState().settings, SERVICE);
useTerminalStore.subscribe((s) => {
  const on = isServiceEnabled(s.settings, SERVICE);
  if (wasOn && !on) detection.clear();
  wasOn = on;
});
