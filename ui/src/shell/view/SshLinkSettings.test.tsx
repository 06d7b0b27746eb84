import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ desktop: true, invokeCommand: vi.fn() }));
vi.mock("../../bridge/bridge", () => ({ isDesktop: () => bridge.desktop, invokeCommand: bridge.invokeCommand }));
import { SshLinkSettings } from "./SshLinkSettings";

const CLOSING = "Quenvel asks before connecting from a link and only accepts plain ssh://user@host:port addresses.";
const other = { supported: true, registered: false, otherHandler: "/usr/bin/putty %u" };

beforeEach(() => {
  bridge.desktop = true;
  bridge.invokeCommand.mockReset();
});
afterEach(cleanup);

describe("SshLinkSettings", () => {
  it("in a browser shows only the header, the desktop note and the closing line, and calls nothing", () => {
    bridge.desktop = false;
    render(<SshLinkSettings />);
    expect(screen.getByText("ssh:// links")).toBeTruthy();
    expect(screen.getByText("Available in the Quenvel desktop app.")).toBeTruthy();
    expect(document.querySelector("#settings-ssh-links")!.textContent).toContain(CLOSING);
    expect(screen.queryByRole("button")).toBeNull();
    expect(bridge.invokeCommand).not.toHaveBeenCalled();
  });

  it("takes the links over only after the user agrees, and shows the new state", async () => {
    bridge.invokeCommand.mockImplementation(async (cmd: string) =>
      cmd === "ssh_link_state" ? other : { supported: true, registered: true },
    );
    const confirm = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    render(<SshLinkSettings confirm={confirm} />);
    const take = await screen.findByRole("button", { name: "Make Quenvel the handler for ssh:// links" });
    expect(screen.getByText("ssh:// links open in putty now.")).toBeTruthy();
    await act(async () => void fireEvent.click(take));
    expect(bridge.invokeCommand).toHaveBeenCalledTimes(1);
    await act(async () => void fireEvent.click(take));
    expect(confirm.mock.calls[1][0].message).toContain(" instead of putty");
    expect(bridge.invokeCommand).toHaveBeenLastCalledWith("set_ssh_link_handler", { enabled: true });
    expect(await screen.findByText("Quenvel opens ssh:// links on this computer.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop opening ssh:// links with Quenvel" })).toBeTruthy();
  });

  it("shows a failure as an alert and keeps the button usable", async () => {
    bridge.invokeCommand.mockImplementation(async (cmd: string) => {
      if (cmd === "ssh_link_state") return { supported: true, registered: true };
      throw new Error("Could not write mimeapps.list");
    });
    render(<SshLinkSettings />);
    const stop = await screen.findByRole("button", { name: "Stop opening ssh:// links with Quenvel" });
    await act(async () => void fireEvent.click(stop));
    expect(screen.getByRole("alert").textContent).toBe("Could not write mimeapps.list");
    expect((stop as HTMLButtonElement).disabled).toBe(false);
  });

});
