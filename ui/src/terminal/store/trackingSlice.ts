// The store's actions over what happens inside sessions: histories, tmux, typing for the user
// (at the prompt, snippets, agent tools), uploads started from a terminal and small setters.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { persistence } from "../../state/store/persistence";
import { sendInput } from "../output/channel";
import { bracketedPasteOn, writeNotice } from "../widget/registry";
import { PASTE_END, PASTE_START } from "../model/pasteInput";
import type { DetectedTmuxSession } from "../model/tmux";
import type { Slice, StoreAccess } from "./types";
import { patchSession } from "./sessions";
import { snippetLines } from "../model/snippetLines";
import { launchedAgentName } from "../../agents/model/launch";
import { appendHistory, attachTmux, detachTmux, feedTyped, newTmuxSession, scanTmuxSessions, typeText, typedLineOf } from "./tracking";

const UPLOADS_KEPT = 20;

export interface FileUpload {
  id: string;
  sessionId: string;
  fileName: string;
  fileSize: number;
  progress: number;
  status: string;
  remotePath?: string;
}

export interface ActiveAgent {
  id: string;
  name: string;
  displayName: string;
  startedAt: string;
  mode: "cli";
}

export interface DetectedAiSystem {
  id: string;
  name?: string;
  runCommand?: string;
  installCommand?: string;
  detected?: boolean;
  detectionReason?: string;
  badge?: string;
  [key: string]: unknown;
}

export type TextTransform = (text: string) => string;

export interface TrackingSlice {
  uploadQueue: FileUpload[];
  addSessionHistory: (id: string, command: string) => void;
  importSessionHistory: (id: string, commands: string[]) => void;
  clearSessionHistory: (id: string) => void;
  importGlobalHistory: (commands: string[]) => void;
  typeAtPrompt: (id: string, text: string) => Promise<void>;
  toggleSessionNotify: (id: string) => void;
  scanTmuxSessions: (id: string) => Promise<void>;
  setDetectedTmuxSessions: (id: string, list: DetectedTmuxSession[]) => void;
  attachTmux: (id: string, name: string) => Promise<void>;
  detachTmux: (id: string) => Promise<void>;
  newTmuxSession: (id: string, name?: string) => Promise<void>;
  executeSnippetOnSession: (snippetId: string, sessionId: string, transform?: TextTransform) => Promise<void>;
  switchSessionAiSystem: (id: string, toolId: string, run?: boolean) => Promise<void>;
  installAiSystemToProject: (id: string, toolId: string) => Promise<void>;
  detectSessionAiSystems: (id: string) => Promise<DetectedAiSystem[]>;
  addFileUpload: (upload: Omit<FileUpload, "id" | "progress" | "status"> & Partial<Pick<FileUpload, "progress" | "status">>) => string;
  updateUploadProgress: (id: string, progress: number, status?: string) => void;
  updateSessionCwd: (id: string, cwd: string) => void;
  setSessionActiveAgent: (id: string, agent: ActiveAgent | null) => void;
  setSessionProcessing: (id: string, processing: boolean) => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const uuid = () => (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : Date.now().toString(36));

function agentFor(name: string, displayName: string): ActiveAgent {
  return { id: "agent-" + Date.now(), name, displayName, startedAt: new Date().toISOString(), mode: "cli" };
}

const str = (v: unknown) => (typeof v === "string" ? v : undefined);

// The core answers every tool with snake_case keys; rows kept from earlier are camelCase.
export function detectedTools(v: unknown): DetectedAiSystem[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((t): t is Record<string, unknown> => typeof t === "object" && t !== null && typeof (t as { id?: unknown }).id === "string")
    .map((t) => ({
      ...t,
      id: t.id as string,
      name: str(t.name),
      runCommand: str(t.runCommand) ?? str(t.run_command),
      installCommand: str(t.installCommand) ?? str(t.install_command),
      detected: t.detected !== false,
      detectionReason: str(t.detectionReason) ?? str(t.detection_reason),
      badge: str(t.badge),
    }));
}



// The core answers `detect_project_ai_systems`, so project folders get their tools.
export const AI_DETECTION_IN_CORE = true;

export async function detectTools(a: StoreAccess, id: string): Promise<DetectedAiSystem[]> {
  const s = a.get().sessions[id];
  if (!AI_DETECTION_IN_CORE || !isDesktop() || !s?.isLocalFolder || typeof s.projectPath !== "string") return [];
  try {
    const tools = detectedTools(await invokeCommand<unknown>("detect_project_ai_systems", { projectPath: s.projectPath }));
    patchSession(a.set, a.get, id, { detectedAiSystems: tools });
    return tools;
  } catch (e) {
    console.warn("Could not detect the AI tools of the project:", message(e));
    return [];
  }
}

// A project session's tools; the first one found in the project becomes its active one.
export async function detectAndChooseTool(a: StoreAccess, id: string): Promise<void> {
  const first = (await detectTools(a, id)).find((t) => t.detected);
  const now = a.get().sessions[id];
  if (first && now && !now.activeAiSystemId) await a.get().switchSessionAiSystem(id, first.id, false);
}

export const createTrackingSlice: Slice<TrackingSlice> = (set, get) => {
  const a: StoreAccess = { get, set };
  const tools = (id: string) => detectedTools(get().sessions[id]?.detectedAiSystems);
  return {
    uploadQueue: [],

    addSessionHistory: (id, command) => {
      const s = get().sessions[id];
      if (s) patchSession(set, get, id, { history: appendHistory(s.history ?? [], [command]) });
    },
    importSessionHistory: (id, commands) => {
      const s = get().sessions[id];
      if (s && commands.length > 0) patchSession(set, get, id, { history: appendHistory(s.history ?? [], commands) });
    },
    clearSessionHistory: (id) => patchSession(set, get, id, { history: [] }),
    importGlobalHistory: (commands) => {
      const seen = new Set<string>();
      const globalHistory = [...get().globalHistory, ...commands].filter((c) => typeof c === "string" && !seen.has(c) && !!seen.add(c));
      set({ globalHistory });
      persistence.update({ globalHistory });
    },

    typeAtPrompt: async (id, text) => {
      if (!text || !get().sessions[id]) return;
      const line = typedLineOf(id);
      const typed = line !== null && line !== "" && !/\s$/.test(line) ? " " + text : text;
      await sendInput(id, bracketedPasteOn(id) ? PASTE_START + typed + PASTE_END : typed);
      feedTyped(a, id, typed);
    },

    toggleSessionNotify: (id) => patchSession(set, get, id, { notifyOnCompletion: get().sessions[id]?.notifyOnCompletion !== true }),
    scanTmuxSessions: (id) => scanTmuxSessions(a, id),
    setDetectedTmuxSessions: (id, list) => patchSession(set, get, id, { detectedTmuxSessions: list }),
    attachTmux: (id, name) => attachTmux(a, id, name),
    detachTmux: (id) => detachTmux(a, id),
    newTmuxSession: (id, name) => newTmuxSession(a, id, name),

    executeSnippetOnSession: async (snippetId, sessionId, transform = (t) => t) => {
      const snippet = get().snippets.find((x) => x.id === snippetId);
      if (!snippet || !get().sessions[sessionId]) return;
      try {
        const directory = transform(snippet.directory ?? "").trim();
        const lines = snippetLines((snippet.preFlightCommands ?? []).map(transform), directory, transform(snippet.launchCommand ?? ""));
        if (snippet.agent) patchSession(set, get, sessionId, { activeAgent: agentFor(launchedAgentName(snippet.agent, snippet.launchCommand ?? ""), snippet.title) });
        for (const l of lines) await typeText(a, sessionId, l + "\r");
        if (directory) patchSession(set, get, sessionId, { currentWorkingDirectory: directory });
      } catch (e) {
        writeNotice(sessionId, 'Could not run "' + snippet.title + '": ' + message(e), "error");
      }
    },

    switchSessionAiSystem: async (id, toolId, run = true) => {
      if (!get().sessions[id]) return;
      const tool = tools(id).find((t) => t.id === toolId);
      const name = tool?.name || toolId;
      // Only a tool that is started becomes the session's agent; choosing one runs nothing.
      if (!run) {
        patchSession(set, get, id, { activeAiSystemId: toolId });
        return;
      }
      // Tagged with the agent the run line starts: an Aider row stored as "codex" runs aider.
      patchSession(set, get, id, { activeAiSystemId: toolId, activeAgent: agentFor(launchedAgentName(toolId, tool?.runCommand ?? ""), name) });
      if (!tool?.runCommand) return;
      try {
        await typeText(a, id, tool.runCommand + "\r");
      } catch (e) {
        writeNotice(id, "Could not start " + name + ": " + message(e), "error");
      }
    },

    installAiSystemToProject: async (id, toolId) => {
      const tool = tools(id).find((t) => t.id === toolId);
      if (!tool?.installCommand) return;
      try {
        await typeText(a, id, tool.installCommand + "\r");
      } catch (e) {
        writeNotice(id, "Could not run the installer: " + message(e), "error");
      }
    },

    detectSessionAiSystems: (id) => detectTools(a, id),

    addFileUpload: (upload) => {
      const id = "upload-" + uuid();
      const entry: FileUpload = { progress: 0, status: "uploading", ...upload, id };
      set({ uploadQueue: [...get().uploadQueue, entry].slice(-UPLOADS_KEPT) });
      return id;
    },
    updateUploadProgress: (id, progress, status) =>
      set({ uploadQueue: get().uploadQueue.map((u) => (u.id === id ? { ...u, progress, ...(status ? { status } : {}) } : u)) }),
    updateSessionCwd: (id, cwd) => patchSession(set, get, id, { currentWorkingDirectory: cwd }),
    setSessionActiveAgent: (id, agent) => patchSession(set, get, id, { activeAgent: agent ?? undefined }),
    setSessionProcessing: (id, processing) => patchSession(set, get, id, { isProcessing: processing }),
  };
};
