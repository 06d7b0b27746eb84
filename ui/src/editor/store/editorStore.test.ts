import { beforeEach, describe, expect, it, vi } from "vitest";

// A core whose calls wait until the test answers them.
interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}
const calls: Call[] = [];
let desktop = true;
vi.mock("../../bridge/bridge", () => ({
  isDesktop: () => desktop,
  invokeCommand: (cmd: string, args: Record<string, unknown>) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
}));

const { useFileEditorStore, editorClock } = await import("./editorStore");
const store = () => useFileEditorStore.getState();
const tab = (id: string) => store().openFiles.find((f) => f.id === id)!;
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const web = { id: "s1", name: "web", customName: "Web box", host: "web.example" };
const db = { id: "s2", name: "db", host: "db.example" };
const file = { name: "app.py", path: "/srv/app.py" };

async function opened(session: { id: string; name: string; customName?: string; host: string } = web, f = file, text = "one\ntwo") {
  const p = store().openFile(f, session);
  await settle();
  calls.at(-1)!.resolve(text);
  await p;
  return session.id + ":" + f.path;
}

beforeEach(() => {
  calls.length = 0;
  desktop = true;
  useFileEditorStore.setState({ isOpen: false, openFiles: [], activeFileId: null, statusMessage: null, dockMode: "dock-right", dockWidth: 540 });
});

describe("the editor store", () => {
  it("opens one tab per session and path and reads it once", async () => {
    const id = await opened();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([["read_remote_file", { sessionId: "s1", filePath: "/srv/app.py" }]]);
    expect(tab(id)).toMatchObject({ content: "one\ntwo", originalContent: "one\ntwo", lineCount: 2, isDirty: false, sessionName: "Web box", extension: "py", isLoadingContent: false });
    expect(store()).toMatchObject({ isOpen: true, activeFileId: id, statusMessage: "Loaded app.py from web.example" });

    const other = await opened(db);
    expect(store().openFiles.map((f) => f.id)).toEqual([id, other]);
    await store().openFile(file, web);
    expect(calls).toHaveLength(2);
    expect(store().activeFileId).toBe(id);
  });

  it("keeps a failed read read-only and reads it again when opened again, never over edits", async () => {
    const p = store().openFile(file, web);
    await settle();
    calls[0].reject({ code: "other", message: "This looks like a binary file and can't be opened in the editor" });
    await p;
    const id = "s1:/srv/app.py";
    expect(tab(id)).toMatchObject({ loadError: "This looks like a binary file and can't be opened in the editor", content: "", lineCount: 1 });
    expect(store().statusMessage).toBe("Could not open app.py");
    store().updateContent(id, "typed");
    expect(tab(id).content).toBe("");
    expect(await store().saveFile(id)).toBe(false);

    const again = store().openFile(file, web);
    await settle();
    expect(calls).toHaveLength(2);
    calls[1].resolve("fine");
    await again;
    expect(tab(id)).toMatchObject({ loadError: null, content: "fine" });

    store().updateContent(id, "edited");
    await store().retryLoad(id);
    expect(calls).toHaveLength(2);
    expect(tab(id).content).toBe("edited");
  });

  it("saves the text of the save's start and leaves later typing unsaved", async () => {
    const id = await opened();
    store().updateContent(id, "v1");
    const saving = store().saveFile();
    await settle();
    expect(tab(id).isSaving).toBe(true);
    expect(await store().saveFile(id)).toBe(false);
    store().updateContent(id, "v2");
    expect(calls.at(-1)!.args).toEqual({ sessionId: "s1", filePath: "/srv/app.py", content: "v1" });
    calls.at(-1)!.resolve(2);
    expect(await saving).toBe(true);
    expect(tab(id)).toMatchObject({ isSaving: false, originalContent: "v1", content: "v2", isDirty: true, saveError: null });
    expect(store().statusMessage).toBe("Saved app.py to web.example");

    const failing = store().saveFile(id);
    await settle();
    calls.at(-1)!.reject("");
    expect(await failing).toBe(false);
    expect(tab(id)).toMatchObject({ saveError: "Save failed", isDirty: true, content: "v2" });
    expect(store().statusMessage).toBe("Save failed for app.py");
  });

  it("creates a scratch file exclusively on its first save and saves it normally after", async () => {
    vi.spyOn(editorClock, "now").mockReturnValue(1_700_000_000_123);
    store().openScratchFile(db);
    const id = "s2:/tmp/scratch-1700000000123.sh";
    expect(tab(id)).toMatchObject({ name: "scratch-1700000000123.sh", content: "#!/usr/bin/env bash\n", originalContent: "", isDirty: true, extension: "sh", lineCount: 2 });
    expect(store().statusMessage).toBe("New scratch file (saved to /tmp/scratch-1700000000123.sh on db.example)");

    const refused = store().saveFile(id);
    await settle();
    expect(calls[0]).toMatchObject({ cmd: "write_remote_bytes", args: { sessionId: "s2", remotePath: "/tmp/scratch-1700000000123.sh", overwrite: false } });
    expect(atob(calls[0].args.dataBase64 as string)).toBe("#!/usr/bin/env bash\n");
    calls[0].reject("EEXIST: /tmp/scratch-1700000000123.sh already exists");
    expect(await refused).toBe(false);
    expect(tab(id)).toMatchObject({ isDirty: true, saveError: "EEXIST: /tmp/scratch-1700000000123.sh already exists" });

    const first = store().saveFile(id);
    await settle();
    calls[1].resolve("/tmp/scratch-1700000000123.sh");
    expect(await first).toBe(true);
    const later = store().saveFile(id);
    await settle();
    expect(calls[2].cmd).toBe("save_remote_file");
    calls[2].resolve(20);
    await later;
    vi.restoreAllMocks();
  });

  it("activates the last tab when the active one closes and closes the window with the last tab", async () => {
    const a = await opened(web, { name: "a", path: "/a" });
    const b = await opened(web, { name: "b", path: "/b" });
    const c = await opened(web, { name: "c", path: "/c" });
    store().setActiveFile(a);
    store().closeFile(b);
    expect(store().activeFileId).toBe(a);
    store().closeFile(a);
    expect(store().activeFileId).toBe(c);
    expect(store().isOpen).toBe(true);
    store().closeFile(c);
    expect(store()).toMatchObject({ activeFileId: null, isOpen: false });
  });

  it("outside the desktop shell calls nothing and says why", async () => {
    desktop = false;
    await store().openFile(file, web);
    const id = "s1:/srv/app.py";
    expect(tab(id).loadError).toBe("Opening remote files is available in the desktop app.");
    store().openScratchFile(db);
    expect(await store().saveFile()).toBe(false);
    expect(store().openFiles.at(-1)!.saveError).toBe("Saving remote files is available in the desktop app.");
    expect(calls).toHaveLength(0);
  });
});
