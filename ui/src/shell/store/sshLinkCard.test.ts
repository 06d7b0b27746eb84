import { describe, expect, it, vi } from "vitest";
import { changeSshLinkHandler, enableConfirmation, failureText, sshLinkCardView } from "./sshLinkCard";

describe("sshLinkCardView", () => {
  it("outside the desktop program and before the state is known", () => {
    expect(sshLinkCardView(false, null, null).lines).toEqual([{ tone: "plain", text: "Available in the Quenvel desktop app." }]);
    expect(sshLinkCardView(true, null, null).lines[0].text).toBe("Checking…");
    expect(sshLinkCardView(true, null, "boom").lines).toEqual([{ tone: "error", text: "boom" }]);
  });

  it("names the other handler, the choice that comes first, and the error", () => {
    const v = sshLinkCardView(
      true,
      { supported: true, registered: false, otherHandler: '"/opt/PuTTY/putty" %u', windowsChoice: "PuTTY.ssh" },
      "Couldn't register",
    );
    expect(v.lines.map((l) => l.text)).toEqual([
      "ssh:// links open in putty now.",
      "Windows is set to open ssh:// links with “PuTTY.ssh”, which comes first. If links still open there, choose Quenvel for SSH in Windows Settings, under Apps, Default apps.",
      "Couldn't register",
    ]);
    expect(v.button).toEqual({ label: "Make Quenvel the handler for ssh:// links", primary: true, enable: true });
    const reg = sshLinkCardView(true, { supported: true, registered: true }, null);
    expect(reg.lines).toEqual([{ tone: "success", text: "Quenvel opens ssh:// links on this computer." }]);
    expect(reg.button?.label).toBe("Stop opening ssh:// links with Quenvel");
    expect(sshLinkCardView(true, { supported: true, registered: false }, null).lines[0].text).toBe(
      "No app opens ssh:// links on this computer now.",
    );
  });
});

describe("changing the handler", () => {
  it("asks before turning on, naming the program that gets the links back", async () => {
    expect(enableConfirmation({ supported: true, registered: false, otherHandler: "/usr/bin/putty %u" }).message).toBe(
      "Links like ssh://user@host:22 in browsers and other apps will open in Quenvel instead of putty. Quenvel always asks before connecting from a link. You can turn this off here at any time, which gives putty the links back.",
    );
    const invoke = vi.fn(async (enabled: boolean) => ({ supported: true, registered: enabled }));
    const state = { supported: true, registered: false };
    expect(await changeSshLinkHandler(state, true, async () => false, invoke)).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
    expect(await changeSshLinkHandler(state, true, async () => true, invoke)).toEqual({ supported: true, registered: true });
    const confirm = vi.fn(async () => true);
    await changeSshLinkHandler({ supported: true, registered: true }, false, confirm, invoke);
    expect(confirm).not.toHaveBeenCalled();
    expect(failureText(new Error("x"))).toBe("x");
    expect(failureText({ toString: () => "y" })).toBe("y");
  });
});
