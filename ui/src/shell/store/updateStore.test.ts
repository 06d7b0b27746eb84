import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NETWORK_TEXT, NOT_DESKTOP_TEXT, SIGNATURE_TEXT, updateErrorText } from "../model/updates";
import { createUpdateStore, startUpdateChecks, type UpdateDeps, type UpdaterInterface } from "./updateStore";
import type { DownloadEvent } from "./updaterShell";

// A shell whose answers each test sets; the calls are recorded in order.
function fakeShell() {
  const calls: string[] = [];
  let found: string | null = "0.2.17";
  let events: DownloadEvent[] = [];
  let downloadFails: unknown = null;
  let release: (() => void) | null = null;
  const updater: UpdaterInterface = {
    version: async () => "0.2.16",
    check: async (timeout) => {
      calls.push("check " + timeout);
      return found === null ? null : { version: found, handle: "h-" + found };
    },
    download: async (update, onEvent) => {
      calls.push("download " + update.handle);
      for (const e of events) onEvent(e);
      if (release) await new Promise<void>((r) => (release = r));
      if (downloadFails) throw downloadFails;
      return "bytes-1";
    },
    install: async (update, bytes) => void calls.push("install " + update.handle + " " + bytes),
  };
  const deps: UpdateDeps = {
    desktop: () => true,
    loadUpdater: async () => updater,
    loadRestart: async () => async () => void calls.push("restart"),
    flushNow: async () => void calls.push("flush"),
    snapshot: async (source) => void calls.push("snapshot " + source),
  };
  return {
    calls,
    deps,
    find: (v: string | null) => (found = v),
    events: (e: DownloadEvent[]) => (events = e),
    failDownload: (e: unknown) => (downloadFails = e),
    holdDownload: () => (release = () => {}),
    releaseDownload: () => release?.(),
  };
}

describe("updateErrorText", () => {
  it.each([
    ["The update's signature does not match the downloaded package", SIGNATURE_TEXT],
    [new Error("SIGNATURE mismatch"), SIGNATURE_TEXT],
    ["Network error: the update server did not answer in time (timed out)", NETWORK_TEXT],
    ["Failed to fetch", NETWORK_TEXT],
    ["Could not connect", NETWORK_TEXT],
    ["dns lookup failed", NETWORK_TEXT],
    ["request timeout", NETWORK_TEXT],
    ["time out", NETWORK_TEXT],
    ["timedout", NETWORK_TEXT],
    ["time  out", "time  out"],
    [{ message: "Quenvel can't update itself here" }, "Quenvel can't update itself here"],
    [42, "42"],
  ])("%s", (failure, text) => expect(updateErrorText(failure)).toBe(text));
});

describe("UpdateStore", () => {
  it("a check by hand outside the desktop app ends in its error, the schedule's does nothing", async () => {
    const shell = fakeShell();
    const store = createUpdateStore({ ...shell.deps, desktop: () => false });
    await store.getState().checkForUpdates(false);
    expect(store.getState().phase).toBe("idle");
    await store.getState().checkForUpdates(true);
    expect(store.getState()).toMatchObject({ phase: "error", error: NOT_DESKTOP_TEXT });
    expect(shell.calls).toEqual([]);
  });

  it("finds an update, downloads with progress, saves, backs up, installs and restarts in that order", async () => {
    const shell = fakeShell();
    const store = createUpdateStore(shell.deps);
    await store.getState().checkForUpdates(true);
    expect(store.getState()).toMatchObject({ phase: "available", currentVersion: "0.2.16", availableVersion: "0.2.17" });
    const seen: (number | undefined)[] = [];
    store.subscribe((s) => seen.push(s.progress));
    shell.events([
      { event: "Started", data: { contentLength: 100 } },
      { event: "Progress", data: { chunkLength: 40 } },
      { event: "Progress", data: { chunkLength: 70 } },
      { event: "Finished" },
    ]);
    await store.getState().installUpdate();
    // Bytes past the announced size keep the share at 1.
    expect(seen).toContain(0.4);
    expect(Math.max(...seen.filter((p): p is number => p !== undefined))).toBe(1);
    expect(shell.calls).toEqual(["check 15000", "download h-0.2.17", "flush", "snapshot before-update", "install h-0.2.17 bytes-1", "restart"]);
    expect(store.getState()).toMatchObject({ phase: "installing", progress: 1 });
  });

  it("an unknown size shows no share until installing", async () => {
    const shell = fakeShell();
    const store = createUpdateStore(shell.deps);
    await store.getState().checkForUpdates(true);
    shell.events([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 10 } }]);
    shell.holdDownload();
    const install = store.getState().installUpdate();
    await vi.waitFor(() => expect(shell.calls).toContain("download h-0.2.17"));
    expect(store.getState()).toMatchObject({ phase: "downloading", progress: undefined });
    // A check while the download runs does nothing.
    await store.getState().checkForUpdates(true);
    expect(shell.calls.filter((c) => c.startsWith("check"))).toHaveLength(1);
    shell.releaseDownload();
    await install;
    expect(store.getState().progress).toBe(1);
  });

  it("a failed download keeps the offer in the error state, and a try again installs", async () => {
    const shell = fakeShell();
    const store = createUpdateStore(shell.deps);
    await store.getState().checkForUpdates(true);
    shell.failDownload("The update's signature was made with another key");
    await store.getState().installUpdate();
    expect(store.getState()).toMatchObject({ phase: "error", error: SIGNATURE_TEXT, availableVersion: "0.2.17" });
    shell.failDownload(null);
    await store.getState().installUpdate();
    expect(shell.calls.at(-1)).toBe("restart");
  });

  it("dismissed 0.2.17 stays put off for the schedule, 0.2.18 and a check by hand offer again", async () => {
    const shell = fakeShell();
    const store = createUpdateStore(shell.deps);
    await store.getState().checkForUpdates(false);
    store.getState().dismiss();
    expect(store.getState().dismissedVersion).toBe("0.2.17");
    await store.getState().checkForUpdates(false);
    expect(store.getState()).toMatchObject({ phase: "available", dismissedVersion: "0.2.17", availableVersion: "0.2.17" });
    shell.find("0.2.18");
    await store.getState().checkForUpdates(false);
    expect(store.getState()).toMatchObject({ availableVersion: "0.2.18", dismissedVersion: "0.2.17" });
    shell.find("0.2.17");
    store.getState().dismiss();
    await store.getState().checkForUpdates(true);
    expect(store.getState().dismissedVersion).toBeUndefined();
  });

  it("a later check that finds nothing forgets the pending update but keeps the version", async () => {
    const shell = fakeShell();
    const store = createUpdateStore(shell.deps);
    await store.getState().checkForUpdates(true);
    shell.find(null);
    await store.getState().checkForUpdates(true);
    expect(store.getState()).toMatchObject({ phase: "up-to-date", availableVersion: "0.2.17" });
    await store.getState().checkForUpdates(false);
    expect(store.getState().phase).toBe("idle");
    await store.getState().installUpdate();
    expect(shell.calls.some((c) => c.startsWith("download"))).toBe(false);
  });

  it("a failed check shows by hand and leaves no trace from the schedule", async () => {
    const shell = fakeShell();
    const store = createUpdateStore({
      ...shell.deps,
      loadUpdater: async () => ({ ...(await shell.deps.loadUpdater()), check: async () => Promise.reject(new TypeError("Failed to fetch")) }),
    });
    await store.getState().checkForUpdates(true);
    expect(store.getState()).toMatchObject({ phase: "error", error: NETWORK_TEXT });
    await store.getState().checkForUpdates(false);
    expect(store.getState()).toMatchObject({ phase: "idle", error: undefined });
  });
});

describe("startUpdateChecks", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("fires at 15 s and every six hours, asking the condition at each firing", async () => {
    const shell = fakeShell();
    const store = createUpdateStore(shell.deps);
    let on = false;
    const stop = startUpdateChecks(() => on, store, () => true);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(shell.calls).toEqual([]);
    on = true;
    await vi.advanceTimersByTimeAsync(21_600_000 - 15_000 - 1);
    expect(shell.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toEqual(["check 15000"]);
    stop();
    await vi.advanceTimersByTimeAsync(21_600_000 * 2);
    expect(shell.calls).toEqual(["check 15000"]);
  });

  it("starts no timer outside the desktop app", () => {
    const stop = startUpdateChecks(() => true, createUpdateStore(fakeShell().deps), () => false);
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
