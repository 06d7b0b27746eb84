// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { readOsc52, requestPreview, copiedNotice } from "../model/osc52";
import { decideClipboardRequest, handleOsc52, installClipboardRequests, useClipboardRequests } from "./clipboardRequests";
import { useSessionNotices } from "./sessionNotices";
import { useTerminalStore } from "./index";
import { createTerminal, disposeTerminal } from "../widget/registry";

const b64 = (s: string) => Buffer.from(s, "utf-8").toString("base64");

describe("reading an OSC 52 request", () => {
  it.each([
    ["c;" + b64("hi"), { kind: "write", text: "hi" }],
    ["ps01;" + b64("é ✓"), { kind: "write", text: "é ✓" }],
    [";" + b64("no selector"), { kind: "write", text: "no selector" }],
    ["c;?", { kind: "read" }],
    ["c;", { kind: "malformed" }],
    ["c;a b", { kind: "malformed" }],
    ["c;QUJD=A", { kind: "malformed" }],
    ["c;QUJDR", { kind: "malformed" }],
    ["c;QQ=", { kind: "malformed" }],
    ["c;" + "A".repeat(699_056), { kind: "tooLarge" }],
    ["c;" + b64("x".repeat(524_289)), { kind: "tooLarge" }],
    ["c;" + b64("x".repeat(524_288)), { kind: "write", text: "x".repeat(524_288) }],
    ["x;" + b64("hi"), { kind: "ignored" }],
    ["c8;" + b64("hi"), { kind: "ignored" }],
    [b64("hi"), { kind: "ignored" }],
  ])("%#", (data, want) => {
    expect(readOsc52(data)).toEqual(want);
  });

  it("turns invalid UTF-8 into the replacement character", () => {
    expect(readOsc52("c;" + btoa("a\xff"))).toEqual({ kind: "write", text: "a\ufffd" });
  });

  it("shows white space runs as one space in the first 120 characters", () => {
    expect(requestPreview("a \t\n b" + "c".repeat(200))).toBe("a b" + "c".repeat(114));
    expect(copiedNotice(1)).toBe("The program copied 1 character to your clipboard");
  });
});

describe("handling clipboard requests", () => {
  const writeText = vi.fn<(t: string) => Promise<void>>();
  const setting = (osc52: string) => useTerminalStore.getState().updateSettings({ terminalIo: { osc52 } });
  const notice = (id: string) => useSessionNotices.getState().notices[id]?.text;
  let n = 0;
  let id = "";

  beforeEach(() => {
    id = "clip-" + ++n;
    writeText.mockReset().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  });
  afterEach(() => setting("ask"));

  it("refuses reads with one notice per session, whatever the setting, and never copies", () => {
    setting("off");
    handleOsc52(id, "c;?");
    expect(notice(id)).toBe("A program asked to read your clipboard. Quenvel never allows that.");
    useSessionNotices.setState({ notices: {} });
    setting("allow");
    handleOsc52(id, "c;?");
    expect(notice(id)).toBeUndefined();
    expect(writeText).not.toHaveBeenCalled();
  });

  it("copies at once with allow, says so, and ignores malformed data", async () => {
    setting("allow");
    handleOsc52(id, "c;");
    handleOsc52(id, "c;" + b64("x".repeat(1234)));
    await vi.waitFor(() => expect(notice(id)).toBe(`The program copied ${(1234).toLocaleString()} characters to your clipboard`));
    expect(writeText.mock.calls).toEqual([["x".repeat(1234)]]);
  });

  it("says when the copy fails or the text is too large, and does nothing when off", async () => {
    setting("allow");
    handleOsc52(id, "c;" + "A".repeat(699_056));
    expect(notice(id)).toBe("A program tried to copy too much text to your clipboard");
    writeText.mockRejectedValue(new Error("not focused"));
    handleOsc52(id, "c;" + b64("hi"));
    await vi.waitFor(() => expect(notice(id)).toBe("The program's copy to the clipboard didn't work (is Quenvel in front?)"));
    setting("off");
    useSessionNotices.setState({ notices: {} });
    handleOsc52(id, "c;" + "A".repeat(699_056));
    handleOsc52(id, "c;" + b64("hi"));
    expect([notice(id), useClipboardRequests.getState().pending[id]]).toEqual([undefined, undefined]);
  });

  it("with ask keeps the latest request; Ignore drops it, Always allow copies and sets allow", async () => {
    handleOsc52(id, "c;" + b64("first"));
    handleOsc52(id, "c;" + b64("second"));
    expect(useClipboardRequests.getState().pending[id]).toBe("second");
    decideClipboardRequest(id, false);
    expect(useClipboardRequests.getState().pending[id]).toBeUndefined();
    handleOsc52(id, "c;" + b64("third"));
    decideClipboardRequest(id, true, true);
    await vi.waitFor(() => expect(writeText.mock.calls).toEqual([["third"]]));
    expect((useTerminalStore.getState().settings.terminalIo as { osc52: string }).osc52).toBe("allow");
  });

  it("a widget going away drops its pending request uncopied", async () => {
    installClipboardRequests();
    const term: Terminal = createTerminal(id, {});
    await new Promise<void>((r) => term.write("\x1b]52;c;" + b64("keep?") + "\x07", r));
    expect(useClipboardRequests.getState().pending[id]).toBe("keep?");
    disposeTerminal(id);
    expect(useClipboardRequests.getState().pending[id]).toBeUndefined();
    expect(writeText).not.toHaveBeenCalled();
  });
});
