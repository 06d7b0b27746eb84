// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetLegacySecretsForTests } from "./legacySecrets";
import { SAVED_AT_KEY, StatePersistence, readPersistedKey, type PersistenceEnv } from "./persistence";

// The core's two state commands held in memory: timing and merge rules are the page's own.
function fakeCore(fileText = "{}") {
  const core = { file: fileText, writes: [] as string[], fail: null as string | null, backups: [] as { source: string; stateJson: string }[] };
  const invoke = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
    if (command === "load_app_state") return core.file as T;
    if (command === "save_app_state") {
      if (core.fail) throw core.fail;
      core.file = String(args?.stateJson);
      core.writes.push(core.file);
      return true as T;
    }
    if (command === "save_state_backup") {
      core.backups.push(args as { source: string; stateJson: string });
      return "state-x.json" as T;
    }
    throw "Command " + command + " not found";
  };
  return { core, invoke };
}

function envWith(invoke: PersistenceEnv["invoke"], desktop = true): PersistenceEnv {
  return { storage: () => localStorage, desktop: () => desktop, invoke, now: () => Date.now(), origin: () => "http://127.0.0.1:4000", automaticBackups: true };
}

beforeEach(() => {
  localStorage.clear();
  resetLegacySecretsForTests();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(1_000_000);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("writing the state file", () => {
  it("coalesces a burst into one write 250 ms after the last change", async () => {
    const { core, invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    await p.loadState();
    for (let i = 0; i < 10; i++) {
      p.update({ activeWorkspaceId: "ws-" + i });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(core.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(150);
    expect(core.writes).toHaveLength(1);
    const body = JSON.parse(core.writes[0]);
    expect(Object.keys(body)).toEqual(["version", "activeWorkspaceId", "lastSavedAt", "origin"]);
    expect(body).toMatchObject({ version: 2, activeWorkspaceId: "ws-9", origin: "http://127.0.0.1:4000" });
    expect(localStorage.getItem("brastonel_active_workspace_v1")).toBe("ws-9");
  });

  it("never holds a change longer than 2 s under a steady stream", async () => {
    const { core, invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    await p.loadState();
    for (let i = 0; i < 45; i++) {
      p.update({ snippets: [i] });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(core.writes.length).toBe(2); // at 2,000 and 4,000 ms
    await vi.advanceTimersByTimeAsync(250);
    expect(core.writes.length).toBe(3);
    expect(JSON.parse(core.writes[2]).snippets).toEqual([44]);
  });

  it("reports a failing disk once per streak and recovers", async () => {
    const { core, invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    const heard: string[] = [];
    p.onDiskWriteFailure((m) => heard.push(m));
    await p.loadState();
    core.fail = "Failed to write state: Read-only file system";
    p.update({ snippets: [1] });
    await vi.advanceTimersByTimeAsync(300);
    p.update({ snippets: [2] });
    expect(await p.flushNow()).toBe(false);
    expect(heard).toEqual(["Failed to write state: Read-only file system"]);
    core.fail = null;
    expect(await p.flushNow()).toBe(true);
    core.fail = "again";
    expect(await p.flushNow()).toBe(false);
    expect(heard).toHaveLength(2);
  });

  it("moves the local save time forward even when the clock goes back", async () => {
    const { invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    await p.loadState();
    localStorage.setItem(SAVED_AT_KEY, "5000000");
    p.update({ snippets: [1] });
    expect(Number(localStorage.getItem(SAVED_AT_KEY))).toBe(5000001);
  });

  it("writes nothing to the core outside the desktop shell", async () => {
    const invoke = vi.fn(async () => {
      throw new Error("no core");
    });
    const p = new StatePersistence(envWith(invoke as PersistenceEnv["invoke"], false));
    expect(await p.loadState()).toBeNull();
    p.update({ snippets: [1] });
    await vi.advanceTimersByTimeAsync(3000);
    expect(invoke).not.toHaveBeenCalled();
    expect(readPersistedKey("snippets")).toEqual([1]);
  });
});

describe("loading", () => {
  it("reads the older settings key when the new one is missing and removes it on the next write", async () => {
    localStorage.setItem("brastonel_settings_v1", JSON.stringify({ uiFontSizePx: 16 }));
    expect(readPersistedKey("settings")).toEqual({ uiFontSizePx: 16 });
    const { invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    expect(await p.loadState()).toMatchObject({ settings: { uiFontSizePx: 16 } });
    expect(localStorage.getItem("brastonel_settings_v1")).toBeNull();
    expect(JSON.parse(localStorage.getItem("brastonel_app_settings")!)).toEqual({ uiFontSizePx: 16 });
  });

  it("drops hosts given early when loading succeeds, keeps the other early keys", async () => {
    localStorage.setItem("brastonel_saved_hosts", JSON.stringify([{ id: "a" }]));
    localStorage.setItem("brastonel_snippets_v1", JSON.stringify(["stored"]));
    const { invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    p.update({ savedHosts: [{ id: "early" }], snippets: ["early"] });
    const state = await p.loadState();
    expect(state).toMatchObject({ savedHosts: [{ id: "a" }], snippets: ["early"] });
    expect(await p.loadState()).toEqual(state);
  });

  it("keeps every early key when loading failed and hydration starts from storage", () => {
    const { invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    p.update({ savedHosts: [{ id: "early" }] });
    p.markHydrated();
    expect(readPersistedKey("savedHosts")).toEqual([{ id: "early" }]);
  });

  it("a file from another origin loses to local storage with a save time", async () => {
    localStorage.setItem("brastonel_active_workspace_v1", "local");
    localStorage.setItem(SAVED_AT_KEY, "10");
    const file = JSON.stringify({ version: 2, activeWorkspaceId: "file", lastSavedAt: 9e12, origin: "http://127.0.0.1:9" });
    const { invoke } = fakeCore(file);
    const p = new StatePersistence(envWith(invoke));
    expect(await p.loadState()).toMatchObject({ activeWorkspaceId: "local" });
    expect(p.startupReport()?.notes[0]).toBe(
      "The state file was written by http://127.0.0.1:9; preferring this app's local copy",
    );
  });

  it.each(["{}", "  ", "", "{not json"])("treats %j from the core as no file", async (text) => {
    localStorage.setItem("brastonel_snippets_v1", "[1]");
    const { invoke } = fakeCore(text);
    const p = new StatePersistence(envWith(invoke));
    expect(await p.loadState()).toMatchObject({ snippets: [1] });
    expect(p.startupReport()?.primary).toBe("local");
  });

  it("makes one start-up backup when both copies hold the same data, two when they differ", async () => {
    localStorage.setItem("brastonel_snippets_v1", '["a"]');
    const same = fakeCore(JSON.stringify({ version: 2, snippets: ["a"], lastSavedAt: 1 }));
    await new StatePersistence(envWith(same.invoke)).loadState();
    expect(same.core.backups.map((b) => b.source)).toEqual(["startup"]);
    const differ = fakeCore(JSON.stringify({ version: 2, snippets: ["b"], lastSavedAt: 1 }));
    await new StatePersistence(envWith(differ.invoke)).loadState();
    expect(differ.core.backups.map((b) => b.source)).toEqual(["disk", "local"]);
  });

  it("keeps legacy host secrets only in the copy they were found in", async () => {
    localStorage.setItem("brastonel_saved_hosts", JSON.stringify([{ id: "h1", password: "hunter2" }]));
    const { core, invoke } = fakeCore();
    const p = new StatePersistence(envWith(invoke));
    const state = await p.loadState();
    expect(state?.savedHosts).toEqual([{ id: "h1" }]);
    await vi.advanceTimersByTimeAsync(10);
    expect(core.writes.at(-1)).not.toContain("hunter2");
    expect(core.backups.every((b) => !b.stateJson.includes("hunter2"))).toBe(true);
    p.update({ savedHosts: [{ id: "h1", name: "renamed" }] });
    expect(JSON.parse(localStorage.getItem("brastonel_saved_hosts")!)).toEqual([{ id: "h1", name: "renamed", password: "hunter2" }]);
    await p.flushNow();
    expect(core.writes.at(-1)).not.toContain("hunter2");
  });
});
