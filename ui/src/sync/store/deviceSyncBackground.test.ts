// @vitest-environment jsdom
// Device sync's runs and schedule against the test mailbox, on a fake clock: only the timers and
// the date are fake, so every run is a real one over loopback HTTP. The mailbox reads the same
// clock, so signed requests stay in its window however far the clock moves.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { replacePageVaultForTests } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import { CHANGE_DEBOUNCE_MS, EVERY_MS, FIRST_RUN_MS, FOCUS_AFTER_MS, startDeviceSyncBackground } from "./deviceSyncBackground";
import { useCloudStatusInputs } from "./cloudStatus";
import { bridgeSyncContext, createSyncAccount, leaveSync, setIncluded, syncNow, updateSyncSettings, useDeviceSync } from "./deviceSyncService";
import { setServiceEnabled } from "../../shell/store/services";

const host = (id: string, name: string) => ({ id, name, host: name + ".example", port: 22, username: "deploy", tags: [] });

let mailbox: Mailbox;
let starts: number[];
let stopWatch: () => void;
let stopSchedule: (() => void) | undefined;

beforeAll(async () => {
  mailbox = await startMailbox({ now: () => Date.now() });
  persistence.markHydrated();
});
afterAll(() => mailbox.close());

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  replacePageVaultForTests(await keyringVaultForTests());
  useTerminalStore.setState({
    savedHosts: [host("h1", "web")],
    snippets: [],
    settings: { services: { "device-sync": true }, deviceSync: { mailboxUrl: mailbox.url } },
  });
  useDeviceSync.setState({ lastSummary: undefined });
  await createSyncAccount("laptop");
  // The account's first run is going: this shares it.
  await syncNow();
  expect(useDeviceSync.getState().lastSummary).toBe("1 sent");
  starts = [];
  stopWatch = useDeviceSync.subscribe((s, prev) => {
    if (s.syncing && !prev.syncing) starts.push(Date.now());
  });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});

afterEach(async () => {
  stopSchedule?.();
  stopSchedule = undefined;
  stopWatch();
  vi.useRealTimers();
  await leaveSync();
  vi.restoreAllMocks();
});

// Every step of a run before it marks itself syncing is a resolved promise: one turn of the
// (real) event loop lets a run that was started get there.
const settle = () => new Promise<void>((r) => setImmediate(r));

// Moves the fake clock and waits for any run that started to end.
async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
  if (useDeviceSync.getState().syncing) await syncNow();
}

async function startSchedule(): Promise<number> {
  const t0 = Date.now();
  stopSchedule = startDeviceSyncBackground();
  return t0;
}

describe("the background schedule", () => {
  it("runs 1.5 s after start and then every 5 minutes, and not at all once stopped", async () => {
    const t0 = await startSchedule();
    await advance(FIRST_RUN_MS - 1);
    expect(starts).toEqual([]);
    await advance(1);
    expect(starts).toEqual([t0 + FIRST_RUN_MS]);
    expect(useDeviceSync.getState().lastSummary).toBe("Up to date");
    await advance(EVERY_MS - FIRST_RUN_MS);
    expect(starts).toEqual([t0 + FIRST_RUN_MS, t0 + EVERY_MS]);
    expect(useCloudStatusInputs.getState().sync).toMatchObject({ status: "paired", syncing: false, lastSyncAt: t0 + EVERY_MS, otherDevices: 0, held: 0, auto: true });

    stopSchedule!();
    stopSchedule = undefined;
    expect(useCloudStatusInputs.getState().sync).toBeUndefined();
    window.dispatchEvent(new Event("focus"));
    await advance(2 * EVERY_MS);
    expect(starts).toHaveLength(2);
  });

  it.each([
    ["the service is off", () => setServiceEnabled("device-sync", false)],
    ["automatic sync is off", () => updateSyncSettings({ auto: false })],
  ])("does not run while %s", async (_, turnOff) => {
    turnOff();
    await startSchedule();
    window.dispatchEvent(new Event("focus"));
    await advance(EVERY_MS + FOCUS_AFTER_MS);
    expect(starts).toEqual([]);
  });

  it("runs on focus only when the last sync is more than a minute old", async () => {
    await startSchedule();
    await advance(FIRST_RUN_MS);
    const last = useDeviceSync.getState().lastSyncAt!;
    await advance(last + FOCUS_AFTER_MS - Date.now());
    window.dispatchEvent(new Event("focus"));
    await advance(0);
    expect(starts).toHaveLength(1);
    await advance(1);
    window.dispatchEvent(new Event("focus"));
    await advance(0);
    expect(starts).toEqual([last, last + FOCUS_AFTER_MS + 1]);
  });

  it("runs 4 s after the last change that moved the data signature", async () => {
    await startSchedule();
    await advance(FIRST_RUN_MS);
    const store = useTerminalStore.getState();

    // A per-device setting is not synced: the signature stays and nothing runs.
    store.updateSettings({ uiFontSize: 17 } as never);
    await advance(2 * CHANGE_DEBOUNCE_MS);
    expect(starts).toHaveLength(1);

    useTerminalStore.setState({ savedHosts: [host("h1", "web"), host("h2", "db")] });
    await advance(CHANGE_DEBOUNCE_MS - 1000);
    useTerminalStore.setState({ snippets: [{ id: "s1", title: "uptime", launchCommand: "uptime" }] as never });
    const changedAt = Date.now();
    await advance(CHANGE_DEBOUNCE_MS - 1);
    expect(starts).toHaveLength(1);
    await advance(1);
    expect(starts).toEqual([starts[0], changedAt + CHANGE_DEBOUNCE_MS]);
    expect(useDeviceSync.getState().lastSummary).toBe("2 sent");

    // Changed back and forth before the debounce ends: the data is what the last run stored.
    useTerminalStore.setState({ savedHosts: [host("h1", "web")] });
    useTerminalStore.setState({ savedHosts: [host("h1", "web"), host("h2", "db")] });
    await advance(CHANGE_DEBOUNCE_MS);
    expect(starts).toHaveLength(2);
  });
});

describe("a change while a run goes", () => {
  it("is sent by the change schedule after the run", async () => {
    // The change lands after the run read the local data: while it pulls.
    const realFetch = globalThis.fetch;
    let changed = false;
    vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      if (!changed && String(input).includes("/v1/records?")) {
        changed = true;
        useTerminalStore.setState({ savedHosts: [host("h1", "web"), host("h2", "db")] });
      }
      return realFetch(input, init);
    });
    await startSchedule();
    await advance(FIRST_RUN_MS);
    expect(changed).toBe(true);
    expect(useDeviceSync.getState().lastSummary).toBe("Up to date");
    await advance(CHANGE_DEBOUNCE_MS);
    expect(starts).toHaveLength(2);
    expect(useDeviceSync.getState().lastSummary).toBe("1 sent");
  });
});

describe("a sync run", () => {
  it("is one at a time: callers during a run share it", async () => {
    useTerminalStore.setState({ savedHosts: [host("h1", "web"), host("h2", "db")] });
    const first = syncNow();
    expect(syncNow()).toBe(first);
    await settle();
    expect(syncNow()).toBe(first);
    await first;
    expect(starts).toHaveLength(1);
    expect(useDeviceSync.getState().lastSummary).toBe("1 sent");
    await syncNow();
    expect(starts).toHaveLength(2);
    expect(useDeviceSync.getState().lastSummary).toBe("Up to date");
  });

  it("pulls everything on the next run after a category is included again, even during a run", async () => {
    const lastSeq = () => JSON.parse(localStorage.getItem("quenvel_device_sync_v1")!).engine.lastSeq;
    setIncluded("vault", false);
    const run = syncNow();
    await settle();
    setIncluded("vault", true);
    await run;
    expect(lastSeq()).toBe(0);
  });
});

describe("the phone bridge's context", () => {
  it("is this device's session, name and value hash while it syncs, and nothing after", async () => {
    const ctx = bridgeSyncContext()!;
    const me = JSON.parse(localStorage.getItem("quenvel_device_sync_v1")!).deviceId;
    expect(ctx).toMatchObject({ deviceId: me, deviceName: "laptop" });
    expect([ctx.isActiveDevice(me), ctx.isActiveDevice("someone-else")]).toEqual([true, false]);
    expect(ctx.hash({ b: 1, a: 2 })).toBe(ctx.hash({ a: 2, b: 1 }));
    expect(ctx.hash({ a: 1 })).toMatch(/^[\w-]{24}$/);
    await ctx.session.refresh();
    await leaveSync();
    expect(bridgeSyncContext()).toBeNull();
  });
});
