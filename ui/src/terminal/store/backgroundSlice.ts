// Sessions outside every workspace: closing with the choice to keep them running, sending
// them to the background and back, opening a saved host onto its background session, and the
// project folders with their sessions.
import { inShellWindow, invokeCommand } from "../../bridge/bridge";
import type { SavedHost } from "../../hosts/model/normalise";
import { dialogs } from "../../shell/store/dialogs";
import { persistence } from "../../state/store/persistence";
import { removeSessionFromWorkspaces } from "../../shell/model/workspaces";
import { placeNewSession } from "../../shell/model/workspaces";
import type { DropZone } from "../../shell/model/layout/dropZone";
import { findProject, normaliseProjectPath, openOnce, projectName, projectSessions, removeProject, renameProject, sanitiseProjects } from "../../shell/model/projects";
import { focusOf, persistWorkspaces } from "../../shell/store/workspacesSlice";
import { isLiveAndKeepable } from "../../shell/store/layoutSlice";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { sessionCloseOf } from "../../shell/model/generalSettings";
import type { Session } from "../model/records";
import { folderSession } from "./create";
import { detectAndChooseTool } from "./trackingSlice";
import type { Slice, StoreAccess } from "./types";
import { openSession, patchSession } from "./sessions";

export type OpenHostAnswer = { kind: "opened"; sessionId: string } | { kind: "choose"; sessionIds: string[] };

export interface ProjectOpenOptions {
  workspaceId?: string;
  newPane?: boolean;
  position?: DropZone;
}

export interface BackgroundSlice {
  requestCloseSession: (id: string) => Promise<boolean>;
  detachSession: (id: string) => void;
  reattachSession: (id: string, options?: { workspaceId?: string; position?: DropZone }) => void;
  openHost: (host: SavedHost, options?: { newSession?: boolean; workspaceId?: string; position?: DropZone }) => OpenHostAnswer | null;
  createLocalFolderSession: (path?: string, shell?: string, workspaceId?: string) => Promise<string>;
  openLocalProject: (path: string, options?: ProjectOpenOptions) => Promise<string>;
  removeLocalProject: (path: string) => void;
  renameLocalProject: (path: string, name: string) => void;
}

const PROJECT_MESSAGE = "Keep the shell running in the background: it stays under Projects in the sidebar, with its output, until you bring it back or end it.";
const SESSION_MESSAGE =
  'Keep the connection open in the background: it stays under "Running in the background" in the sidebar, with its output and tunnels, until you bring it back or end it.';
const PICKER_FAILED = (e: string) => "The folder browser couldn't open (" + e + "). Enter the project's full path:";
const NO_PICKER = "Browsing for folders is available in the desktop app. Enter the project’s full path:";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function placedIds(a: StoreAccess): Set<string> {
  return new Set(a.get().workspaces.flatMap((w) => w.sessionIds));
}

export function labelOf(a: StoreAccess, s: Session): string {
  return sessionLabel(s, a.get().savedHosts.find((h) => h.id === s.hostId)?.name);
}

function saveProjects(a: StoreAccess, list: unknown[]): void {
  a.set({ localProjects: list });
  persistence.update({ localProjects: list });
}

// The folder picked or typed for a new project, or null when the user gave none.
async function askFolder(a: StoreAccess): Promise<string | null> {
  const ask = (text: string) => dialogs.prompt({ title: "Open Local Project Folder", message: text, confirmText: "Open Project" });
  // The folder dialog belongs to the program's window; a page in a browser tab asks for the path.
  if (!inShellWindow()) return ask(NO_PICKER);
  try {
    const picked = await invokeCommand<string | null>("pick_local_folder", { defaultPath: parentFolder(a.get().settings.lastProjectFolder) });
    return typeof picked === "string" && picked.trim() ? picked : null;
  } catch (e) {
    return ask(PICKER_FAILED(message(e)));
  }
}

export function parentFolder(path: unknown): string | null {
  const p = typeof path === "string" ? normaliseProjectPath(path) : "";
  const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  if (cut < 0) return null;
  const parent = p.slice(0, cut);
  if (parent === "" || /^[A-Za-z]:$/.test(parent)) return parent + p.charAt(cut);
  return parent;
}

export const createBackgroundSlice: Slice<BackgroundSlice> = (set, get) => {
  const a: StoreAccess = { get, set };
  const folderSessions = (path: string) => projectSessions(Object.values(get().sessions), path);

  const slice: BackgroundSlice = {
    requestCloseSession: async (id) => {
      const s = get().sessions[id];
      if (!s) return false;
      if (!isLiveAndKeepable(s)) {
        get().closeSession(id);
        return true;
      }
      let choice = sessionCloseOf(get().settings);
      if (choice === "ask") {
        const answer = await dialogs.choose({
          title: "Close " + labelOf(a, s) + "?",
          message: s.isLocalFolder === true ? PROJECT_MESSAGE : SESSION_MESSAGE,
          choices: [
            { value: "end", label: "End session", variant: "danger" },
            { value: "background", label: "Keep running in the background", variant: "primary" },
          ],
          rememberLabel: "Remember my choice",
          rememberHint: "You can change it in Settings, under Terminal",
        });
        if (!answer) return false;
        choice = answer.value === "end" ? "end" : "background";
        if (answer.remember) get().updateSettings({ sessionClose: choice });
      }
      if (!get().sessions[id]) return false;
      if (choice === "background") get().detachSession(id);
      else get().closeSession(id);
      return true;
    },

    detachSession: (id) => {
      const s = get().sessions[id];
      if (!s) return;
      const workspaces = removeSessionFromWorkspaces(get().workspaces, id);
      const activeSessionId = get().activeSessionId === id ? focusOf(workspaces, get().activeWorkspaceId) : get().activeSessionId;
      set({ workspaces, activeSessionId });
      persistWorkspaces(workspaces);
      const path = typeof s.projectPath === "string" ? s.projectPath : "";
      const projects = sanitiseProjects(get().localProjects);
      if (s.isLocalFolder === true && path && !findProject(projects, path))
        saveProjects(a, [{ path: normaliseProjectPath(path), lastOpenedAt: Date.now() }, ...projects]);
    },

    reattachSession: (id, options = {}) => {
      const s = get().sessions[id];
      if (!s) return;
      const { workspaces, activeWorkspaceId } = get();
      const wanted = options.workspaceId ?? activeWorkspaceId;
      const placed = placeNewSession(removeSessionFromWorkspaces(workspaces, id), wanted, id);
      set({ workspaces: placed.workspaces, activeWorkspaceId: placed.workspaceId, activeSessionId: id });
      if (s.windowPosition?.isMinimized) get().updateWindowPosition(id, { isMinimized: false });
      if (options.position) get().applyDropZone(id, options.position);
      get().bringToFront?.(id);
      persistWorkspaces(get().workspaces, get().activeWorkspaceId);
    },

    openHost: (host, options = {}) => {
      if (!options.newSession) {
        const placed = placedIds(a);
        const background = Object.values(get().sessions).filter((s) => s.hostId === host.id && s.isLocalFolder !== true && !placed.has(s.id));
        if (background.length > 1) return { kind: "choose", sessionIds: background.map((s) => s.id) };
        if (background.length === 1) {
          get().reattachSession(background[0].id, { workspaceId: options.workspaceId, position: options.position });
          return { kind: "opened", sessionId: background[0].id };
        }
      }
      const sessionId = options.position
        ? get().createSessionAtPosition(host, options.position, options.workspaceId)
        : get().createSession(host, options.workspaceId);
      return sessionId ? { kind: "opened", sessionId } : null;
    },

    createLocalFolderSession: async (path, shell, workspaceId) => {
      const folder = normaliseProjectPath((path ?? "").trim() || ((await askFolder(a)) ?? "").trim());
      if (!folder) return "";
      get().updateSettings({ lastProjectFolder: folder });
      const projects = sanitiseProjects(get().localProjects);
      const known = findProject(projects, folder);
      const chosenShell = (shell ?? known?.shell ?? "").trim() || undefined;
      saveProjects(a, [
        { ...(known ?? { path: folder }), lastOpenedAt: Date.now(), ...(chosenShell ? { shell: chosenShell } : {}) },
        ...removeProject(projects, folder),
      ]);
      const { session, params } = folderSession({ path: folder, shell: chosenShell, name: known?.name }, get().sessions, get().settings);
      const id = openSession(a, session, params, workspaceId);
      void detectAndChooseTool(a, id);
      return id;
    },

    openLocalProject: (path, options = {}) =>
      openOnce(path, async () => {
        const workspaceId = options.workspaceId ?? get().activeWorkspaceId;
        if (!options.newPane) {
          const own = folderSessions(path);
          const w = get().workspaces.find((x) => x.id === workspaceId);
          const here = own.find((s) => w?.sessionIds.includes(s.id));
          const placed = placedIds(a);
          const background = own.find((s) => !placed.has(s.id));
          if (here && !options.position) {
            get().setActiveSession(here.id);
            return here.id;
          }
          if (background) {
            get().reattachSession(background.id, { workspaceId, position: options.position });
            return background.id;
          }
          const elsewhere = own.find((s) => s !== here);
          if (elsewhere && !options.position) {
            get().setActiveSession(elsewhere.id);
            return elsewhere.id;
          }
        }
        const project = findProject(sanitiseProjects(get().localProjects), path);
        const id = await get().createLocalFolderSession(path, project?.shell, workspaceId);
        if (id && options.position) get().applyDropZone(id, options.position);
        return id;
      }).promise,

    removeLocalProject: (path) => {
      const placed = placedIds(a);
      for (const s of folderSessions(path)) if (!placed.has(s.id)) get().closeSession(s.id);
      saveProjects(a, removeProject(sanitiseProjects(get().localProjects), path));
    },

    renameLocalProject: (path, name) => {
      const projects = sanitiseProjects(get().localProjects);
      const before = findProject(projects, path);
      if (!before) return;
      const old = projectName(before);
      saveProjects(a, renameProject(projects, path, name));
      for (const s of folderSessions(path)) if (s.customName === old) patchSession(set, get, s.id, { customName: name.trim() });
    },
  };
  return slice;
};
