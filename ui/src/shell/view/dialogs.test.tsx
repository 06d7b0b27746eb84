import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DIALOG_FOCUS_DELAY_MS, DialogRenderer } from "./DialogRenderer";
import { dialogs, replaceWindowAlert, useDialogStore } from "../store/dialogs";

beforeEach(() => {
  useDialogStore.setState({ currentDialog: null, dialogQueue: [] });
  render(<DialogRenderer />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const key = (k: string) => act(() => void fireEvent.keyDown(window, { key: k }));
const heading = () => screen.getByRole("dialog").querySelector("h2")!.textContent;
const buttons = () =>
  Array.from(screen.getByRole("dialog").querySelectorAll("button"))
    .map((b) => b.textContent)
    .filter((t) => t !== "");

describe("the dialog queue", () => {
  it("shows one question at a time, in order, each settling with its own answer", async () => {
    let first!: Promise<boolean>, second!: Promise<boolean>;
    act(() => {
      first = dialogs.confirm("First?");
      second = dialogs.confirm({ message: "Second?", isDestructive: true });
    });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(screen.getByText("First?")).toBeTruthy();
    expect(heading()).toBe("Confirm Action");
    expect(buttons()).toEqual(["Cancel", "Confirm"]);
    expect(screen.getByRole("dialog").querySelector('[data-icon="warning"]')).toBeTruthy();
    key("Enter");
    expect(await first).toBe(true);
    expect(screen.getByText("Second?")).toBeTruthy();
    expect(buttons()).toEqual(["Cancel", "Delete"]);
    expect(screen.getByRole("dialog").querySelector('[data-icon="destructive"]')).toBeTruthy();
    key("Escape");
    expect(await second).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a prompt offers its default selected and answers untrimmed, or null on Escape", async () => {
    vi.useFakeTimers();
    let answer!: Promise<string | null>;
    act(() => void (answer = dialogs.prompt({ title: "Name", defaultValue: "  padded " })));
    act(() => void vi.advanceTimersByTime(DIALOG_FOCUS_DELAY_MS));
    const input = document.getElementById("native-dialog-input") as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, "  padded ".length]);
    act(() => void fireEvent.submit(input.form!));
    expect(await answer).toBe("  padded ");
    act(() => void (answer = dialogs.prompt("Again")));
    key("Escape");
    expect(await answer).toBeNull();
  });

  it("a choice ignores Enter, remembers the switch and cancels to null", async () => {
    let answer!: Promise<unknown>;
    act(
      () =>
        void (answer = dialogs.choose({
          title: "Close session",
          rememberLabel: "Remember",
          choices: [
            { value: "bg", label: "Keep running" },
            { value: "end", label: "End", variant: "danger" },
          ],
        })),
    );
    key("Enter");
    expect(screen.getByRole("dialog")).toBeTruthy();
    act(() => void fireEvent.click(screen.getByRole("switch")));
    act(() => void fireEvent.click(screen.getByText("End")));
    expect(await answer).toEqual({ value: "end", remember: true });
    act(() => void (answer = dialogs.choose({ title: "Again", choices: [{ value: "a", label: "A" }] })));
    key("Escape");
    expect(await answer).toBeNull();
  });

  it("fills empty titles and replaces window.alert without blocking", async () => {
    let done!: Promise<void>;
    act(() => void (done = dialogs.alert({ title: "", message: "Hi" })));
    expect(heading()).toBe("Notice");
    expect(buttons()).toEqual(["OK"]);
    key("Escape");
    await done;
    replaceWindowAlert();
    act(() => window.alert(null));
    expect(heading()).toBe("Quenvel Alert");
    expect(screen.getByRole("dialog").querySelector("p")).toBeNull();
  });
});
