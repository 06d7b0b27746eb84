// The page's file editor: one tab per session and remote path, read with `read_remote_file` and
// written with `save_remote_file`. Nothing here is persisted.
import { create } from "zustand";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { bytesBase64 } from "../../hosts/model/sshWire";
import { DEFAULT_DOCK_WIDTH, clampDockWidth, extensionOf, lineCount, scratchName } from "../model/editorText";

export type DockMode = "dock-right" | "dock-left" | "modal" | "maximized";

export interface OpenFile {
  id: string;
  name: string;
  path: string;
  content: string;
  originalContent: string;
  isDirty: boolean;
  sessionId: string;
  sessionName: string;
  host: string;
  extension?: string;
  isSaving: boolean;
  isLoadingContent: boolean;
  lineCount: number;
  loadError: string | null;
  saveError: string | null;
  lastSavedAt?: number;
  // A scratch file not yet on the host: its first save creates it and never writes through
  // whatever is already at the path.
  createOnSave?: boolean;
}
export type EditorFile = OpenFile;

export interface EditorSession {
  id: string;
  name?: string;
  customName?: string;
  host: string;
}

export interface EditorStore {
  isOpen: boolean;
  dockMode: DockMode;
  dockWidth: number;
  openFiles: OpenFile[];
  activeFileId: string | null;
  statusMessage: string | null;
  openFile: (file: { name: string; path: string }, session: EditorSession) => Promise<void>;
  retryLoad: (id: string) => Promise<void>;
  openScratchFile: (session: EditorSession) => void;
  closeFile: (id: string) => void;
  setActiveFile: (id: string) => void;
  updateContent: (id: string, text: string) => void;
  saveFile: (id?: string) => Promise<boolean>;
  setDockMode: (mode: DockMode) => void;
  setDockWidth: (width: number) => void;
  setOpen: (open: boolean) => void;
}

export const editorClock = { now: () => Date.now() };

export function failureText(e: unknown, fallback: string): string {
  const text = e instanceof Error ? e.message : typeof e === "string" ? e : (e as { message?: unknown } | null)?.message;
  return typeof text === "string" && text ? text : fallback;
}

const utf8Base64 = (text: string) => bytesBase64(new TextEncoder().encode(text));

export const useFileEditorStore = create<EditorStore>((set, get) => {
  const tab = (id: string) => get().openFiles.find((f) => f.id === id);
  const patch = (id: string, p: Partial<OpenFile>) =>
    set((s) => ({ openFiles: s.openFiles.map((f) => (f.id === id ? { ...f, ...p } : f)) }));
  const add = (file: OpenFile, statusMessage: string | null) =>
    set((s) => ({ openFiles: [...s.openFiles, file], activeFileId: file.id, isOpen: true, statusMessage: statusMessage ?? s.statusMessage }));
  const blank = (session: EditorSession, name: string, path: string): OpenFile => ({
    id: session.id + ":" + path,
    name,
    path,
    content: "",
    originalContent: "",
    isDirty: false,
    sessionId: session.id,
    sessionName: session.customName || session.name || session.host,
    host: session.host,
    extension: extensionOf(name),
    isSaving: false,
    isLoadingContent: false,
    lineCount: 1,
    loadError: null,
    saveError: null,
  });

  return {
    isOpen: false,
    dockMode: "dock-right",
    dockWidth: DEFAULT_DOCK_WIDTH,
    openFiles: [],
    activeFileId: null,
    statusMessage: null,

    openFile: async (file, session) => {
      const id = session.id + ":" + file.path;
      const there = tab(id);
      if (there) {
        set({ activeFileId: id, isOpen: true });
        if (there.loadError) await get().retryLoad(id);
        return;
      }
      add({ ...blank(session, file.name, file.path), isLoadingContent: true }, null);
      await get().retryLoad(id);
    },

    retryLoad: async (id) => {
      const t = tab(id);
      if (!t || t.isDirty) return;
      if (!isDesktop()) return patch(id, { isLoadingContent: false, loadError: "Opening remote files is available in the desktop app." });
      patch(id, { isLoadingContent: true, loadError: null });
      try {
        const answer = await invokeCommand<unknown>("read_remote_file", { sessionId: t.sessionId, filePath: t.path });
        const text = typeof answer === "string" ? answer : "";
        if (!tab(id)) return;
        patch(id, { content: text, originalContent: text, isDirty: false, lineCount: lineCount(text), isLoadingContent: false, loadError: null, saveError: null });
        set({ statusMessage: `Loaded ${t.name} from ${t.host}` });
      } catch (e) {
        if (!tab(id)) return;
        patch(id, { content: "", originalContent: "", isDirty: false, lineCount: 1, isLoadingContent: false, loadError: failureText(e, "Could not read the file") });
        set({ statusMessage: "Could not open " + t.name });
      }
    },

    openScratchFile: (session) => {
      const name = scratchName(editorClock.now());
      const path = "/tmp/" + name;
      const content = "#!/usr/bin/env bash\n";
      add(
        { ...blank(session, name, path), content, isDirty: true, lineCount: lineCount(content), extension: "sh", createOnSave: true },
        `New scratch file (saved to ${path} on ${session.host})`,
      );
    },

    closeFile: (id) =>
      set((s) => {
        const openFiles = s.openFiles.filter((f) => f.id !== id);
        const activeFileId = s.activeFileId === id ? (openFiles.at(-1)?.id ?? null) : s.activeFileId;
        return { openFiles, activeFileId, isOpen: s.isOpen && openFiles.length > 0 };
      }),

    setActiveFile: (id) => set({ activeFileId: id }),

    updateContent: (id, text) => {
      const t = tab(id);
      if (!t || t.isLoadingContent || t.loadError) return;
      patch(id, { content: text, isDirty: text !== t.originalContent, lineCount: lineCount(text) });
    },

    saveFile: async (given) => {
      const id = given ?? get().activeFileId;
      const t = id ? tab(id) : undefined;
      if (!id || !t || t.isSaving || t.isLoadingContent || t.loadError) return false;
      if (!isDesktop()) {
        patch(id, { saveError: "Saving remote files is available in the desktop app." });
        return false;
      }
      const text = t.content;
      patch(id, { isSaving: true, saveError: null });
      try {
        if (t.createOnSave)
          await invokeCommand("write_remote_bytes", { sessionId: t.sessionId, remotePath: t.path, dataBase64: utf8Base64(text), overwrite: false });
        else await invokeCommand("save_remote_file", { sessionId: t.sessionId, filePath: t.path, content: text });
        const now = tab(id);
        if (!now) return true;
        patch(id, { isSaving: false, originalContent: text, isDirty: now.content !== text, lastSavedAt: editorClock.now(), saveError: null, createOnSave: false });
        set({ statusMessage: `Saved ${t.name} to ${t.host}` });
        return true;
      } catch (e) {
        if (tab(id)) patch(id, { isSaving: false, saveError: failureText(e, "Save failed") });
        set({ statusMessage: "Save failed for " + t.name });
        return false;
      }
    },

    setDockMode: (mode) => set({ dockMode: mode }),
    setDockWidth: (width) => set({ dockWidth: clampDockWidth(width) }),
    setOpen: (open) => set({ isOpen: open }),
  };
});

// The shell's name for the editor window's own switches.
export const fileEditorPanel = useFileEditorStore;
