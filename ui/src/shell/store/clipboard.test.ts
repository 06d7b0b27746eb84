// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { CLIPBOARD_CLEAR_MS, copyToClipboard } from "./clipboard";

type Win = { __QUENVEL_SHELL__?: boolean; __QUENVEL__?: unknown };

function fakeClipboard(read: "granted" | "prompt" | "none") {
  let held = "";
  const clipboard = {
    writeText: vi.fn(async (t: string) => void (held = t)),
    readText: vi.fn(async () => held),
  };
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
  const permissions = read === "none" ? undefined : { query: vi.fn(async () => ({ state: read })) };
  Object.defineProperty(navigator, "permissions", { value: permissions, configurable: true });
  return { clipboard, held: () => held };
}

afterEach(() => {
  vi.useRealTimers();
  delete (window as Win).__QUENVEL_SHELL__;
  delete (window as Win).__QUENVEL__;
});

describe("copying a secret", () => {
  it("in the desktop window asks the core to clear the desktop's clipboard 30 s later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const calls: unknown[] = [];
    (window as Win).__QUENVEL_SHELL__ = true;
    (window as Win).__QUENVEL__ = { core: { invoke: async (command: string, args: unknown) => void calls.push([command, args]) } };
    const { clipboard } = fakeClipboard("none");
    expect(await copyToClipboard("s3cret", true)).toBe(true);
    await vi.advanceTimersByTimeAsync(CLIPBOARD_CLEAR_MS - 1);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([["plugin:window|clear_clipboard", { text: "s3cret" }]]);
    // The page never reads the desktop's clipboard itself.
    expect(clipboard.readText).not.toHaveBeenCalled();
  });

  it.each([
    ["a tab that may read the clipboard back clears it", "granted", true],
    ["a tab that would have to ask cannot", "prompt", false],
    ["a tab without permissions cannot", "none", false],
  ] as const)("%s", async (_n, read, clears) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const c = fakeClipboard(read);
    expect(await copyToClipboard("s3cret", true)).toBe(clears);
    await vi.advanceTimersByTimeAsync(CLIPBOARD_CLEAR_MS);
    expect(c.held()).toBe(clears ? "" : "s3cret");
  });

  it("leaves a plain copy alone", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const c = fakeClipboard("granted");
    expect(await copyToClipboard("path", false)).toBe(false);
    await vi.advanceTimersByTimeAsync(CLIPBOARD_CLEAR_MS);
    expect(c.held()).toBe("path");
  });
});
