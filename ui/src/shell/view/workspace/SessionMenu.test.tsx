import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { session, ws } from "../../../terminal/store/fixtures";
import { useSecurityDialog } from "../../../prompts/store/securityDialog";
import { useFilesPanels } from "../../../files/view/store/targets";
import { SessionMenu } from "./SessionMenu";

afterEach(cleanup);

describe("the session menu's connection security entry", () => {
  it.each([
    ["a remote session with the advanced SSH service", "example.org", true, true],
    ["a remote session without it", "example.org", false, false],
    ["a local host", "127.0.0.1", true, false],
  ])("%s", (_name, host, advanced, shown) => {
    useTerminalStore.setState({
      sessions: { s1: session("s1", { host, ...(host === "127.0.0.1" ? { username: "" } : {}) }) },
      workspaces: [ws("ws-1", ["s1"])],
      settings: { services: { "ssh-advanced": advanced } },
    });
    useSecurityDialog.setState({ securitySessionId: null });
    render(<SessionMenu sessionId="s1" position={{ x: 0, y: 0 }} onClose={() => {}} />);
    const entry = screen.queryByRole("menuitem", { name: "Connection security" });
    expect(!!entry).toBe(shown);
    if (entry) {
      fireEvent.click(entry);
      expect(useSecurityDialog.getState().securitySessionId).toBe("s1");
    }
  });
});

describe("the pane header's menu", () => {
  const labels = () => Array.from(document.querySelectorAll('[role^="menuitem"]')).map((e) => e.textContent ?? "");
  it.each([
    ["an SSH session", {}, ["Files", "Session tools", "Notify when done", "AI assistants…", "Find…"]],
    ["a serial session", { protocol: "serial" as const }, ["Session tools", "Notify when done", "AI assistants…", "Find…"]],
  ])("%s: the side panels and notify before the terminal tools", (_name, extra, want) => {
    useTerminalStore.setState({ sessions: { s1: session("s1", { host: "example.org", ...extra }) }, workspaces: [ws("ws-1", ["s1"])], settings: {} });
    render(<SessionMenu sessionId="s1" position={{ x: 0, y: 0 }} onClose={() => {}} terminalTools onOpenAi={() => {}} />);
    const shown = labels().map((l) => want.find((w) => l.startsWith(w))).filter(Boolean);
    expect(shown).toEqual(want);
  });

  it("Files and Notify when done toggle what they show checked", () => {
    useTerminalStore.setState({ sessions: { s1: session("s1", { host: "example.org" }) }, workspaces: [ws("ws-1", ["s1"])], settings: {} });
    useFilesPanels.setState({ open: {} });
    const { unmount } = render(<SessionMenu sessionId="s1" position={{ x: 0, y: 0 }} onClose={() => {}} terminalTools />);
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /^Files/ }));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /^Notify when done/ }));
    expect(useFilesPanels.getState().open.s1).toBeTruthy();
    expect(useTerminalStore.getState().sessions.s1.notifyOnCompletion).toBe(true);
    unmount();
  });
});
