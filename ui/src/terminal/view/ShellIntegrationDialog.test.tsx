import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { shellIntegrationDialog } from "../store/shellIntegration";
import { shellIntegrationScripts } from "../model/shellScripts";
import { COPIED_MS, ShellIntegrationDialog } from "./ShellIntegrationDialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  act(() => shellIntegrationDialog.getState().hide());
});

describe("the Shell integration dialog", () => {
  it("offers bash first, copies the chosen script with a line feed and says so for a while", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    act(() => shellIntegrationDialog.getState().show("s1"));
    render(<ShellIntegrationDialog />);
    screen.getByRole("dialog", { name: "Shell integration" });
    screen.getByText(
      "No command marks from this session yet: commands are found by their prompts, without exit codes. fish 4, and shells set up for VS Code, kitty, WezTerm or iTerm2, send them already.",
    );
    screen.getByText("Add this to ~/.bashrc on the server, then open a new shell. Quenvel never changes files on your servers for you.");
    fireEvent.click(screen.getByRole("tab", { name: "zsh" }));
    screen.getByText(/^Add this to ~\/\.zshrc on the server/);
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith(shellIntegrationScripts[1].script + "\n");
    screen.getByRole("button", { name: "Copied" });
    act(() => vi.advanceTimersByTime(COPIED_MS));
    screen.getByRole("button", { name: "Copy" });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(shellIntegrationDialog.getState().sessionId).toBeNull();
  });
});
