import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installVault } from "../../vault/store/vault";
import { MemoryVault } from "../../vault/store/vaultForTests";
import { zuzizAttachmentStore } from "../../preview/store/previewStore";
import { GREETING, type CommandBlock } from "../model/conversation";
import { resetZuzizSettingsForTests, startZuzizSettings, zuzizPanel } from "../store/zuzizStore";
import { ZuzizPanel } from "./ZuzizPanel";
import { setServiceEnabled } from "../../shell/store/services";
import { shortcutTarget } from "../../dictation/store/dictation";

// The insertion the composer hands to dictation, as dictation would call it.
const dictated = vi.hoisted(() => ({ insert: null as ((text: string) => void) | null }));
vi.mock("../../dictation/store/dictation", async (orig) => {
  const real = await orig<typeof import("../../dictation/store/dictation")>();
  return {
    ...real,
    registerComposerInsert: (fn: ((text: string) => void) | null) => {
      dictated.insert = fn;
      real.registerComposerInsert(fn);
    },
  };
});

const block = (i: number, command: string): CommandBlock => ({ id: "cmd-" + i, command, language: "bash", targetHost: "box", targetSessionId: "s1", status: "pending" });

beforeEach(() => {
  localStorage.clear();
  installVault(new MemoryVault());
  startZuzizSettings();
  zuzizPanel.setState({ isOpen: true, messages: [GREETING], executionMode: "confirm", isGenerating: false });
});
afterEach(() => {
  cleanup();
  resetZuzizSettingsForTests();
  installVault(null);
  zuzizPanel.setState({ isOpen: false, isExpanded: false });
});

describe("the Viruz panel", () => {
  it("shows two command parts in place and an extra block after the text", () => {
    const content = "First:\n```bash\ndf -h\n```\nthen\n```bash\nfree -m\n```\nLast words.";
    zuzizPanel.setState({
      messages: [
        { id: "u", role: "user", content: "disk", timestamp: 1 },
        { id: "r", role: "assistant", content, timestamp: 2, modelName: "gpt", commands: [block(0, "df -h"), block(1, "free -m"), block(2, "uptime")] },
      ],
    });
    const { container } = render(<ZuzizPanel />);
    const reply = container.querySelector('[data-message-role="assistant"]:last-child')!;
    const order = Array.from(reply.querySelectorAll("[data-command-block], p")).map((el) => el.getAttribute("data-command-block") ?? el.textContent);
    expect(order.filter((x) => x === "cmd-0" || x === "cmd-1" || x === "cmd-2" || x === "Last words.")).toEqual(["cmd-0", "cmd-1", "Last words.", "cmd-2"]);
    expect(within(reply as HTMLElement).getAllByText("Run in box?")).toHaveLength(3);
  });

  it("fills the composer from a quick prompt and lists prompts after a slash", () => {
    render(<ZuzizPanel />);
    fireEvent.click(screen.getByText("/system-health"));
    const field = screen.getByLabelText(/^Message /) as HTMLTextAreaElement;
    expect(field.value).toBe("Check system health: memory, disk usage, load, top CPU processes and failed services.");
    fireEvent.change(field, { target: { value: "/" } });
    expect(within(screen.getByRole("listbox", { name: "Quick prompts" })).getAllByRole("option")).toHaveLength(4);
  });

  it("shows the key card with a missing Anthropic key and the field disabled", () => {
    zuzizPanel.setState({ selectedModel: "anthropic" });
    render(<ZuzizPanel />);
    const field = screen.getByLabelText(/^Message /) as HTMLTextAreaElement;
    expect(field.disabled).toBe(true);
    expect(field.placeholder).toBe("Add an API key above to start");
    const card = document.querySelector("[data-key-card]") as HTMLElement;
    expect(within(card).getByText("Add your Anthropic API key")).toBeTruthy();
    expect((within(card).getByText("Save key").closest("button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens for a pending attachment and takes it into the composer", () => {
    zuzizPanel.setState({ isOpen: false });
    render(<ZuzizPanel />);
    act(() => zuzizAttachmentStore.getState().setPending({ label: "Screenshot of http://x (10x20)", text: "t", image: { path: "/p.png", mimeType: "image/png" } }));
    expect(zuzizPanel.getState().isOpen).toBe(true);
    expect(screen.getByText("Screenshot of http://x (10x20)")).toBeTruthy();
    expect(screen.getByText("image")).toBeTruthy();
    expect(zuzizAttachmentStore.getState().pending).toBeNull();
  });

  it("keeps one menu open at a time and closes it on Escape", () => {
    render(<ZuzizPanel />);
    fireEvent.click(screen.getByLabelText("Chat history"));
    expect(screen.getByText("No past chats yet")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("More"));
    expect(screen.queryByText("No past chats yet")).toBeNull();
    expect(screen.getByText("Expand panel")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText("Expand panel")).toBeNull();
  });

  it("takes dictated text at the caret with blanks around it while dictation is on, and withdraws on close", () => {
    act(() => setServiceEnabled("voice-dictation", true));
    const { unmount } = render(<ZuzizPanel />);
    const field = screen.getByLabelText(/^Message /) as HTMLTextAreaElement;
    expect(shortcutTarget(field)).toEqual({ kind: "composer" });
    expect(screen.getByRole("button", { name: /^Dictate/ })).toBeTruthy();
    fireEvent.change(field, { target: { value: "check the disk" } });
    field.setSelectionRange(9, 9);
    act(() => dictated.insert!("root"));
    expect(field.value).toBe("check the root disk");
    unmount();
    expect(dictated.insert).toBeNull();
    act(() => setServiceEnabled("voice-dictation", false));
  });
});
