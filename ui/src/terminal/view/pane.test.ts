import { describe, expect, it } from "vitest";
import { clipboardKey } from "./clipboard";
import { clipboardImageName, joinUploadPath } from "./uploads";
import { quoteTypedPath } from "../model/tmux";
import { reconnectingText, quickConnectOffer } from "./PaneBanners";

const key = (k: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}, type = "keydown") => ({
  type,
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("copy and paste keys", () => {
  it.each([
    [key("C", { ctrlKey: true, shiftKey: true }), false, "copy"],
    [key("V", { ctrlKey: true, shiftKey: true }), false, "paste"],
    [key("Insert", { ctrlKey: true }), false, "copy"],
    [key("Insert", { shiftKey: true }), false, "paste"],
    [key("c", { ctrlKey: true }), true, "copy"],
    [key("c", { ctrlKey: true }), false, null],
    [key("C", { ctrlKey: true, shiftKey: true, altKey: true }), true, null],
    [key("C", { ctrlKey: true, shiftKey: true }, "keyup"), true, null],
  ])("%j with a selection %s", (e, selected, want) => expect(clipboardKey(e, selected)).toBe(want));
});

describe("uploads", () => {
  it.each([
    ["~/up/", "a.txt", "~/up/a.txt"],
    ["C:\\Users\\me\\Downloads", "a.txt", "C:\\Users\\me\\Downloads\\a.txt"],
    ["/srv", "a.txt", "/srv/a.txt"],
    ["/srv/a\\b", "a.txt", "/srv/a\\b/a.txt"],
  ])("puts %s + %s at %s", (folder, name, want) => expect(joinUploadPath(folder, name)).toBe(want));

  it("quotes typed paths", () => {
    expect(quoteTypedPath("/tmp/it's here", false)).toBe("'/tmp/it'\\''s here'");
    expect(quoteTypedPath("C:\\Users\\me\\a b.txt", true)).toBe('"C:\\Users\\me\\a b.txt"');
  });

  it.each([
    ["image/jpeg", "jpg"],
    ["image/png", "png"],
    ["", "png"],
  ])("names a pasted %s image", (mime, ext) =>
    expect(clipboardImageName(new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)), mime)).toBe("clipboard_img_2026-01-02T03-04-05-006Z." + ext),
  );
});

describe("banners", () => {
  it.each([
    [{ reconnectWaitingForNetwork: true, reconnectAttempts: 0, reconnectIntervalSec: 5 }, "Connection lost. Waiting for the network…"],
    [{ reconnectCountdown: 3, reconnectAttempts: 1, reconnectIntervalSec: 9 }, "Connection lost. Reconnecting in 3s (attempt 2)"],
    [{ reconnectAttempts: 0, reconnectIntervalSec: 9 }, "Connection lost. Reconnecting in 9s (attempt 1)"],
  ])("%j", (s, want) => expect(reconnectingText(s)).toBe(want));

  it("offers to save a quick-connect address", () => {
    expect(quickConnectOffer({ username: "me", host: "::1", port: 2200 })).toBe(
      "Connected with quick connect. Save me@[::1]:2200 as a host to connect in one click next time.",
    );
    expect(quickConnectOffer({ username: "me", host: "box", port: 22 })).toContain("Save me@box as a host");
  });
});
