import { describe, expect, it, vi } from "vitest";
import type { AddressTarget } from "../model/address";
import { createRecentConnectionsStore } from "./recentConnections";
import {
  type LaunchDeps,
  drainLaunchArgs,
  findHostByName,
  openLaunchArgs,
  programNameOf,
  readLaunchArgs,
  startLaunchArgumentHandling,
} from "./launchArgs";
import { notifySessionConnected } from "../../bridge/sessionEvents";

const target = (host: string, port = 22, portGiven = false, username?: string): AddressTarget => ({
  ...(username ? { username } : {}),
  host,
  port,
  portGiven,
});
const hostReason = { kind: "invalid", reason: "Give the name of a saved host after --host" };

describe("readLaunchArgs", () => {
  it.each([
    [[], undefined],
    [["", "  "], undefined],
    [["--host", "Prod DB"], { kind: "host", name: "Prod DB" }],
    [["--host= Prod DB "], { kind: "host", name: "Prod DB" }],
    [["--host"], hostReason],
    [["--host", "x".repeat(201)], hostReason],
    [["--host", "x".repeat(200)], { kind: "host", name: "x".repeat(200) }],
    [["--host=a\u0007b"], hostReason],
    [["--HOST", "a"], { kind: "connect", target: target("a"), fromLink: false }],
    [["--verbose", "bob@h.example", "other@x.example"], { kind: "connect", target: target("h.example", 22, false, "bob"), fromLink: false }],
    [["SSH://bob@h.example:2222"], { kind: "connect", target: target("h.example", 2222, true, "bob"), fromLink: true }],
    [["bad host"], { kind: "invalid", reason: "Addresses can’t contain spaces" }],
    [["--host", "--host"], { kind: "host", name: "--host" }],
  ])("%j", (args, expected) => expect(readLaunchArgs(args)).toEqual(expected));
});

describe("findHostByName", () => {
  const hosts = [
    { id: "1", name: "prod" },
    { id: "2", name: "Prod" },
  ];
  it("prefers an exact match and falls back to any letter case", () => {
    expect(findHostByName(hosts, "Prod")?.id).toBe("2");
    expect(findHostByName(hosts, "PROD")?.id).toBe("1");
    expect(findHostByName(hosts, "staging")).toBeUndefined();
  });
});

function deps(overrides: Partial<LaunchDeps> = {}) {
  const calls: string[] = [];
  const d: LaunchDeps = {
    savedHosts: () => [{ id: "h1", name: "Prod" }],
    openHost: vi.fn((h, o) => {
      calls.push("open " + h.id + (o?.newSession ? " new" : ""));
      return o?.newSession ? undefined : "choose";
    }),
    findSavedHostForTarget: (t) => (t.host === "prod.example" ? { id: "h1", name: "Prod" } : undefined),
    quickConnectTo: vi.fn((t) => calls.push("connect " + t.host)),
    alert: vi.fn(async (o) => void calls.push("alert " + o.title + ": " + o.message)),
    confirm: vi.fn(async (o) => {
      calls.push("confirm " + o.title + " | " + o.message);
      return true;
    }),
    ...overrides,
  };
  return { d, calls };
}

describe("openLaunchArgs", () => {
  it("opens a saved host by name, asking for a new session when it has several", async () => {
    const { d, calls } = deps();
    await openLaunchArgs(["--host", "prod"], d);
    expect(calls).toEqual(["open h1", "open h1 new"]);
  });

  it("alerts for an unknown host and an invalid address", async () => {
    const { d, calls } = deps();
    await openLaunchArgs(["--host=Nope"], d);
    await openLaunchArgs(["--host"], d);
    await openLaunchArgs(["ssh://x@h/path"], d);
    expect(calls).toEqual([
      "alert Host not found: There’s no saved host named “Nope”.",
      "alert Couldn’t open this address: Give the name of a saved host after --host.",
      "alert Couldn’t open this address: Only ssh://user@host:port links are supported.",
    ]);
  });

  it("asks before connecting from a link, naming the saved host; plain addresses connect", async () => {
    const { d, calls } = deps();
    await openLaunchArgs(["ssh://bob@prod.example"], d);
    await openLaunchArgs(["bob@other.example"], d);
    expect(calls).toEqual([
      "confirm Connect to bob@prod.example:22? | A link asked Quenvel to open an SSH connection to your saved host “Prod”. Only continue if you opened this link yourself and trust it.",
      "connect prod.example",
      "connect other.example",
    ]);
    expect(d.confirm).toHaveBeenCalledWith(expect.objectContaining({ type: "warning", confirmLabel: "Connect", cancelLabel: "Don’t connect" }));
  });

  it("a declined link does not connect", async () => {
    const { d, calls } = deps({ confirm: async () => false });
    await openLaunchArgs(["ssh://[::1]:2222"], d);
    expect(calls).toEqual([]);
  });
});

describe("drainLaunchArgs", () => {
  it("handles each queued list in turn, waiting for its dialogs", async () => {
    const order: string[] = [];
    let release!: () => void;
    const { d } = deps({
      alert: vi.fn(() => {
        order.push("alert shown");
        return new Promise<void>((r) => (release = () => (order.push("alert answered"), r())));
      }),
      quickConnectTo: vi.fn(() => void order.push("connect")),
    });
    const done = drainLaunchArgs(d, async () => [["--host=missing"], "junk", ["a@b.example", 5]]);
    await vi.waitFor(() => expect(order).toEqual(["alert shown"]));
    release();
    await done;
    expect(order).toEqual(["alert shown", "alert answered", "connect"]);
  });

  it("a failing queue is logged and treated as empty", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { d, calls } = deps();
    await drainLaunchArgs(d, async () => {
      throw "Command take_launch_args not found";
    });
    expect(calls).toEqual([]);
    expect(warn).toHaveBeenCalledWith("Could not read the launch arguments", "Command take_launch_args not found");
    warn.mockRestore();
  });
});

describe("startLaunchArgumentHandling", () => {
  function setup(desktop: boolean) {
    const { d, calls } = deps();
    const recents = createRecentConnectionsStore({ storage: { getItem: () => null, setItem: () => {} }, now: () => 1 });
    recents.record({ kind: "host", hostId: "gone" });
    let hydrate!: () => void;
    const hydrated = new Promise<void>((r) => (hydrate = r));
    let fire: (() => void) | undefined;
    const unlisten = vi.fn();
    const listen = vi.fn(async (_e: string, cb: (p: unknown) => void) => {
      fire = () => cb(null);
      return unlisten;
    });
    let queue: unknown[] = [["bob@one.example"]];
    const recorded: string[] = [];
    const stop = startLaunchArgumentHandling({
      ...d,
      whenHydrated: () => hydrated,
      subscribeSavedHostIds: (l) => (l(["h1"]), () => {}),
      recents,
      recordRecentSession: (id) => recorded.push(id),
      desktop,
      listen: listen as never,
      take: async () => {
        const q = queue;
        queue = [];
        return q;
      },
    });
    return { calls, recents, hydrate, listen, fire: () => fire?.(), stop, unlisten, recorded, push: (l: unknown) => queue.push(l) };
  }

  it("drains after hydration and on every launch-args, then stops", async () => {
    const s = setup(true);
    expect(s.calls).toEqual([]);
    s.hydrate();
    await vi.waitFor(() => expect(s.calls).toEqual(["connect one.example"]));
    expect(s.recents.getState().recents).toEqual([]);  // pruned to existing hosts
    s.push(["two.example"]);
    s.fire();
    await vi.waitFor(() => expect(s.calls).toEqual(["connect one.example", "connect two.example"]));
    notifySessionConnected("sess-1");
    expect(s.recorded).toEqual(["sess-1"]);
    s.stop();
    notifySessionConnected("sess-2");
    expect(s.recorded).toEqual(["sess-1"]);
    expect(s.unlisten).toHaveBeenCalled();
  });

  it("in a browser it neither listens nor drains", async () => {
    const s = setup(false);
    s.hydrate();
    await vi.waitFor(() => expect(s.recents.getState().recents).toEqual([]));
    expect(s.listen).not.toHaveBeenCalled();
    expect(s.calls).toEqual([]);
    s.stop();
  });
});

describe("programNameOf", () => {
  it.each([
    ['"C:\\Program Files\\PuTTY\\putty.exe" "%1"', "putty.exe"],
    ["  /usr/bin/ssh-handler %u", "ssh-handler"],
    ["/opt/handlers/", "/opt/handlers/"],
    ["", ""],
  ])("%s → %s", (cmd, name) => expect(programNameOf(cmd)).toBe(name));
});
