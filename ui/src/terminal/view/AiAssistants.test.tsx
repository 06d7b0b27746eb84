import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../store";
import { AiAssistantsPopup, offersAiAssistants } from "./AiAssistants";
import { ExtraKeys } from "./ExtraKeys";

// Rows as the core's detection answers them: every tool, found or not.
const row = (id: string, name: string, detected: boolean) => ({
  id,
  name,
  detected,
  detection_reason: detected ? "Found " + id + " files" : null,
  run_command: id,
  install_command: "npm install -g " + id,
  badge: "Agentic CLI",
});
const TOOLS = [row("claude", "Claude Code", true), row("gemini", "Gemini CLI", true), row("cursor", "Cursor Rules", false), row("codex", "Aider", false), row("ollama", "Ollama Local", false)];

afterEach(cleanup);

function show(session: Record<string, unknown>) {
  const switchTo = vi.fn(async () => {});
  const install = vi.fn(async () => {});
  useTerminalStore.setState({
    sessions: { p: { id: "p", name: "site", host: "localhost", isLocalFolder: true, projectPath: "/home/me/site", ...session } as never },
    switchSessionAiSystem: switchTo,
    installAiSystemToProject: install,
  });
  const onClose = vi.fn();
  render(<AiAssistantsPopup sessionId="p" position={{ x: 10, y: 10 }} onClose={onClose} />);
  return { popup: screen.getByRole("dialog", { name: "AI assistants" }), switchTo, install, onClose };
}

describe("the AI assistants pop-up", () => {
  it("lists the tools found, the active one to run, and the others to install", () => {
    const { popup, switchTo, install, onClose } = show({ detectedAiSystems: TOOLS, activeAiSystemId: "claude" });
    within(popup).getByText("/home/me/site");
    const here = within(within(popup).getByRole("region", { name: "In this project" }));
    here.getByText("Found gemini files");
    expect(here.getByRole("button", { name: "Run" }).title).toBe("Switch to and launch Claude Code");
    fireEvent.click(here.getByRole("button", { name: "Switch" }));
    expect(switchTo).toHaveBeenCalledWith("p", "gemini");
    const offered = within(within(popup).getByRole("region", { name: "Install" })).getAllByRole("button", { name: "Install" });
    expect(offered.map((b) => b.title)).toEqual(["Install the Cursor Rules CLI", "Install the Aider CLI", "Install the Ollama Local CLI"]);
    fireEvent.click(offered[1]);
    expect(install).toHaveBeenCalledWith("p", "codex");
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("says when nothing was found and offers at most four to install", () => {
    const { popup } = show({ detectedAiSystems: [...TOOLS.map((t) => ({ ...t, detected: false })), row("more", "More", false)] });
    within(popup).getByText("No assistant config found (.claude, .gemini and similar)");
    expect(within(popup).getAllByRole("button", { name: "Install" })).toHaveLength(4);
  });

  it.each([
    ["a project folder", { isLocalFolder: true }, true],
    ["a project folder while an agent runs", { isLocalFolder: true, activeAgent: { name: "claude" } }, false],
    ["a host without tools", { detectedAiSystems: TOOLS.map((t) => ({ ...t, detected: false })) }, false],
    ["a host where a tool was found", { detectedAiSystems: TOOLS }, true],
  ])("is offered for %s", (_, session, want) => {
    expect(offersAiAssistants(session)).toBe(want);
  });
});

describe("the extra keys' voice button", () => {
  it("toggles voice commands and names what it does", () => {
    vi.stubGlobal("matchMedia", () => ({ matches: true, addEventListener: () => {}, removeEventListener: () => {} }));
    const toggle = vi.fn();
    const { rerender } = render(<ExtraKeys voice={{ listening: false, toggle }} />);
    fireEvent.click(screen.getByRole("button", { name: "Voice commands" }));
    expect(toggle).toHaveBeenCalledOnce();
    rerender(<ExtraKeys voice={{ listening: true, toggle }} />);
    screen.getByRole("button", { name: "Stop voice commands", pressed: true });
    rerender(<ExtraKeys />);
    expect(screen.queryByRole("button", { name: /voice commands/i })).toBeNull();
    vi.unstubAllGlobals();
  });
});
