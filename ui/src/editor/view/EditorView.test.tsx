import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
vi.mock("../../bridge/bridge", async (real) => ({
  ...(await real<object>()),
  isDesktop: () => true,
  invokeCommand: async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return cmd === "read_remote_file" ? "print(1)\n" : 9;
  },
}));
const typed: [string, string][] = [];
vi.mock("../../terminal/output/channel", async (real) => ({
  ...(await real<object>()),
  sendLine: async (id: string, text: string) => void typed.push([id, text]),
}));

const { useFileEditorStore } = await import("../store/editorStore");
const { setAiProvider, COPILOT_NOT_READY } = await import("../store/aiProvider");
const { useDialogStore } = await import("../../shell/store/dialogs");
const { useTerminalStore } = await import("../../terminal/store");
const { EditorView } = await import("./EditorView");

const session = { id: "s1", name: "web", host: "web.example" };
const id = "s1:/tmp/it's.py";

// Answers each question in turn and keeps its title.
const asked: string[] = [];
function answer(...replies: boolean[]) {
  const seen = new Set<string>();
  return useDialogStore.subscribe((s) => {
    const d = s.currentDialog;
    if (!d || seen.has(d.id)) return;
    seen.add(d.id);
    asked.push(d.title);
    queueMicrotask(() => useDialogStore.getState().resolveDialog(replies.shift() ?? false));
  });
}

beforeEach(async () => {
  calls.length = typed.length = asked.length = 0;
  useFileEditorStore.setState({ isOpen: false, openFiles: [], activeFileId: null, dockMode: "dock-right" });
  render(<EditorView slot="right" />);
  await act(() => useFileEditorStore.getState().openFile({ name: "it's.py", path: "/tmp/it's.py" }, session));
});
afterEach(() => {
  cleanup();
  setAiProvider(null);
});

describe("the editor view", () => {
  it("shows the tab, inserts two spaces for Tab and asks before discarding edits", async () => {
    screen.getByText("Ln 1, Col 1");
    screen.getByText("2 lines");
    screen.getByText("py");
    screen.getByText("13px");
    const area = screen.getByLabelText<HTMLTextAreaElement>("Contents of it's.py");
    area.setSelectionRange(0, 5);
    fireEvent.keyDown(area, { key: "Tab" });
    expect(useFileEditorStore.getState().openFiles[0].content).toBe("  (1)\n");
    screen.getByText("Unsaved");

    const stop = answer(false);
    fireEvent.click(screen.getByRole("button", { name: "Close it's.py" }));
    await vi.waitFor(() => expect(asked).toEqual(["Discard changes?"]));
    expect(useFileEditorStore.getState().openFiles).toHaveLength(1);
    stop();

    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await screen.findByText("Saved");
    expect(calls.at(-1)).toEqual({ cmd: "save_remote_file", args: { sessionId: "s1", filePath: "/tmp/it's.py", content: "  (1)\n" } });
  });

  it("runs only in a live session, saving an unsaved tab first", async () => {
    fireEvent.click(screen.getByRole("button", { name: "Run in terminal" }));
    await screen.findByText("The terminal session for web.example is closed.");
    expect(typed).toEqual([]);

    useTerminalStore.setState((s) => ({ sessions: { ...s.sessions, s1: { ...session } as never } }));
    act(() => useFileEditorStore.getState().updateContent(id, "print(2)\n"));
    const stop = answer(true);
    fireEvent.click(screen.getByRole("button", { name: "Run in terminal" }));
    await vi.waitFor(() => expect(typed).toEqual([["s1", "python3 '/tmp/it'\\''s.py'"]]));
    expect(asked).toEqual(["Save before running?"]);
    expect(calls.at(-1)!.args.content).toBe("print(2)\n");
    stop();
  });

  it("reviews through the copilot and drops an answer older than the latest request", async () => {
    const review = () => fireEvent.click(screen.getByRole("button", { name: "Ask AI to review" }));
    review();
    await screen.findByText("Review failed");
    screen.getByText(COPILOT_NOT_READY);

    const pending: ((s: string) => void)[] = [];
    const seen: [string, string][] = [];
    setAiProvider((instruction, text) => (seen.push([instruction, text]), new Promise((r) => pending.push(r))));
    review();
    await screen.findByText("Waiting for your AI provider");
    fireEvent.click(screen.getByRole("button", { name: "Close review (Esc)" }));
    review();
    await act(async () => pending[0]("old answer"));
    expect(screen.queryByText("old answer")).toBeNull();
    await act(async () => pending[1]("fresh answer"));
    screen.getByText("fresh answer");
    expect(seen[1][1]).toBe("Please review this file.\n\nPath: /tmp/it's.py\n\n```py\nprint(1)\n\n```");
    expect(seen[1][0]).toMatch(/^You are an experienced software engineer reviewing a single file\./);
  });
});
