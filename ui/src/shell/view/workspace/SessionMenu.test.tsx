import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { session, ws } from "../../../terminal/store/fixtures";
import { useSecurityDialog } from "../../../prompts/store/securityDialog";
import { SessionMenu } from "./SessionMenu";

afterEach(cleanup);

describe("the session menu's connection security entry", () => {
  it.each([
    ["a remote session with the advanced SSH service", "example.org", true, true],
    ["a remote session without it", "example.org", false, false],
    ["a local host", "127.0.0.1", true, false],
  ])("%s", (_name, host, advanced, shown) => {
    useTerminalStore.setState({
      sessions: { s1: session("s1", { host }) },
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
