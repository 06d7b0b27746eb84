import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { persistence } from "../../../state/store/persistence";
import { session, ws } from "../../../terminal/store/fixtures";
import { DialogRenderer } from "../DialogRenderer";
import { CommandPalette } from "./CommandPalette";
import { VoiceCommandPanel } from "./VoiceCommandPanel";

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({
    settings: {},
    savedHosts: [],
    sessions: {},
    activeSessionId: null,
    workspaces: [ws("w1", [], { name: "Main" })],
    activeWorkspaceId: "w1",
    isCommandPaletteOpen: true,
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const field = () => screen.getByRole("combobox") as HTMLInputElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const key = (k: string, o: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(field(), { key: k, ...o });
const ids = () => screen.queryAllByRole("option").map((o) => o.getAttribute("data-command-id"));
const selectedId = () => screen.queryAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.getAttribute("data-command-id");

describe("the command palette", () => {
  it("moves with wrapping keys, Tab and Ctrl+N/P, and by 8 with Page Down", () => {
    render(<CommandPalette />);
    const all = ids();
    expect(all.length).toBeGreaterThan(8);
    expect(selectedId()).toBe(all[0]);
    key("ArrowUp");
    expect(selectedId()).toBe(all.at(-1));
    key("Tab");
    expect(selectedId()).toBe(all[0]);
    key("n", { ctrlKey: true });
    key("Tab", { shiftKey: true });
    key("p", { metaKey: true });
    expect(selectedId()).toBe(all.at(-1));
    key("PageDown");
    expect(selectedId()).toBe(all[(all.length - 1 + 8) % all.length]);
  });

  it("Escape clears the query first and closes second; nothing matching shows No results and counts 0", () => {
    render(<CommandPalette />);
    type("qqqqzzzz");
    expect(screen.getByText("No results")).toBeTruthy();
    expect(screen.getByText("0 results")).toBeTruthy();
    const esc = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    act(() => void field().dispatchEvent(esc));
    expect([field().value, useTerminalStore.getState().isCommandPaletteOpen]).toEqual(["", true]);
    key("Escape");
    expect(useTerminalStore.getState().isCommandPaletteOpen).toBe(false);
    expect(outside).not.toHaveBeenCalled();
    window.removeEventListener("keydown", outside);
  });

  it("offers two background sessions of one label as (1) and (2), and brings one back into the workspace", () => {
    useTerminalStore.setState({
      sessions: { b: session("b", { name: "db" }), a: session("a", { name: "db", status: "reconnecting", reconnectCountdown: 4 }) },
    });
    render(<CommandPalette />);
    const titles = ["background-a", "background-b"].map((id) => document.querySelector(`[data-command-id="${id}"]`)?.textContent ?? "");
    expect(titles[0]).toMatch(/^Bring back db \(1\)/);
    expect(titles[1]).toMatch(/^Bring back db \(2\)/);
    expect(screen.getByRole("img", { name: "Reconnecting in 4s · in the background" })).toBeTruthy();
    fireEvent.click(document.querySelector('[data-command-id="background-b"]')!);
    const s = useTerminalStore.getState();
    expect([s.isCommandPaletteOpen, s.workspaces[0].sessionIds, s.activeSessionId]).toEqual([false, ["b"], "b"]);
  });

  it("renames the workspace only with a new name", async () => {
    render(
      <>
        <CommandPalette />
        <DialogRenderer />
      </>,
    );
    const rename = useTerminalStore.getState().renameWorkspace;
    const spy = vi.fn(rename);
    useTerminalStore.setState({ renameWorkspace: spy });
    type("rename");
    key("Enter");
    const input = document.getElementById("native-dialog-input") as HTMLInputElement;
    expect(input.value).toBe("Main");
    act(() => void fireEvent.click(screen.getByText("Rename")));
    await act(async () => {});
    expect(spy).not.toHaveBeenCalled();
  });

  it("without a voice toggle has no voice entry; with one it offers it", () => {
    const { unmount } = render(<CommandPalette />);
    expect(ids()).not.toContain("tool-voice");
    unmount();
    render(<CommandPalette voiceListening onVoiceToggle={() => {}} />);
    expect(document.querySelector('[data-command-id="tool-voice"]')?.textContent).toBe("Stop voice commands");
  });
});

describe("the voice command panel", () => {
  it.each([
    ["SPLIT_WINDOW", "Split"],
    ["MOVE_TAB", "MOVE_TAB"],
    ["UNKNOWN", null],
  ])("after %s the badge reads %s", (action, badge) => {
    render(<VoiceCommandPanel listening lastIntent={{ action }} onToggle={() => {}} onClose={() => {}} />);
    const status = screen.getByRole("status");
    expect(status.textContent).toContain("Listening");
    expect(status.textContent).toContain("Try “split vertical” or “reconnect”");
    const shown = status.querySelector("span.ml-auto")?.textContent ?? null;
    expect(shown).toBe(badge);
  });

  it("paused, with a transcript and a status line, and its two buttons", () => {
    const toggle = vi.fn();
    const close = vi.fn();
    render(<VoiceCommandPanel listening={false} transcript="split vertical" statusText="Done" onToggle={toggle} onClose={close} />);
    expect(screen.getByRole("status").textContent).toBe("Paused“split vertical”Done");
    fireEvent.click(screen.getByRole("button", { name: "Resume listening" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect([toggle.mock.calls.length, close.mock.calls.length]).toEqual([1, 1]);
  });
});
