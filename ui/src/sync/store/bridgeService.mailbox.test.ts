// @vitest-environment node
// The phone bridge against the test mailbox server: this computer's bridge and a phone device in
// one space, the phone reading the agents record and writing replies as the phone app does.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import type { AgentRecord } from "../../agents/model/records";
import { isActive } from "../model/mailboxClient";
import { AGENTS_PREFIX, BRIDGE_STATE_KEY, REPLY_PREFIX, promptDigest, promptSummary, type AgentsSnapshot } from "../model/phoneBridge";
import type { SpaceSession } from "../model/recordSync";
import { Device, addDevice, hashValue, newSpace } from "../model/syncForTests";
import { BridgeControl, useAgentBridge, type BridgeDeps, type Responder } from "./bridgeService";
import type { BridgeSyncContext } from "./deviceSyncService";

const MINUTE = 60_000;

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

// This computer: its session, what its agents are, what reached them, and the switch.
class Computer {
  session!: SpaceSession;
  agents: AgentRecord[] = [];
  received: string[] = [];
  enabled = true;
  failPushes = false;
  deviceSyncRuns = 0;
  readonly storage = new Map<string, string>();

  fetch: typeof fetch = (async (url: string, init: RequestInit) => {
    if (this.failPushes && init.method === "POST" && String(url).endsWith("v1/records")) throw new TypeError("connection reset");
    return fetch(url, init);
  }) as typeof fetch;

  responder: Responder = {
    sendMessage: async (id, text) => void this.received.push(id + " message " + text),
    respond: async (id, promptId, answer) => void this.received.push(id + " " + promptId + " " + JSON.stringify(answer)),
  };

  context(): BridgeSyncContext {
    const members = () => this.session.state.roster.members;
    return {
      session: this.session,
      deviceId: this.session.me.id,
      deviceName: "Laptop",
      hash: hashValue,
      isActiveDevice: (id) => !!members()[id] && isActive(members()[id]),
    };
  }

  // A program that ended reaches nothing any more.
  private generation = 0;

  deps(): BridgeDeps {
    const mine = ++this.generation;
    const alive = () => mine === this.generation;
    return {
      enabled: () => this.enabled,
      context: () => (alive() ? this.context() : null),
      locked: () => false,
      deviceSyncRun: async () => {
        this.deviceSyncRuns++;
        await this.session.refresh();
      },
      agents: () => this.agents,
      responder: () => this.responder,
      redactor: () => (t) => t,
      watch: () => () => {},
      watchAgents: () => () => {},
      storage: { getItem: (k) => this.storage.get(k) ?? null, setItem: (k, v) => void this.storage.set(k, v) },
      now: Date.now,
    };
  }

  // A start of the program: a new control on the same local storage.
  async start(): Promise<BridgeControl> {
    const c = new BridgeControl(this.deps());
    c.start();
    await c.idle();
    return c;
  }

  log(): string[] {
    return useAgentBridge.getState().log.map((e) => e.kind + ": " + e.text);
  }
}

const waiting = (id: string): AgentRecord => ({
  sessionId: id,
  kind: "codex",
  name: "Codex",
  hostLabel: "",
  status: "needs-approval",
  startedAt: 1,
  lastActivityAt: 1,
  source: "acp",
  prompt: { id: "p1", createdAt: 1, kind: "approval", text: "Run make?", detail: "make all", options: [{ id: "allow", label: "Allow once", kind: "allow" }], allowText: true },
});
const working = (id: string): AgentRecord => ({ sessionId: id, kind: "claude", name: "Claude", hostLabel: "box", status: "working", startedAt: 2, lastActivityAt: 2, source: "acp" });

let me: Computer;
let phone: Device;

beforeEach(async () => {
  me = new Computer();
  me.session = await newSpace(mailbox.url, "laptop", me.fetch);
  phone = new Device(await addDevice(me.session, "phone"));
  useAgentBridge.setState({ log: [] });
  // A space and a device on a loaded machine can take longer than a hook's default.
}, 30_000);

const agentsKey = () => AGENTS_PREFIX + me.session.me.id;
const reply = (extra: Record<string, unknown>) => ({ v: 1, desktopDeviceId: me.session.me.id, createdAt: Date.now(), ...extra });
async function phoneSees(): Promise<Record<string, unknown>> {
  await phone.sync();
  return phone.values();
}
async function phoneWrites(values: Record<string, unknown>): Promise<void> {
  await phone.sync();
  for (const [k, v] of Object.entries(values)) phone.adapter.values.set(k, v);
  await phone.sync();
}

describe("the bridge in a space", () => {
  it("publishes the agents, applies a good reply and drops or leaves the others as their checks say", async () => {
    const desk = await addDevice(me.session, "desk");
    const old = await addDevice(me.session, "old");
    await me.session.revoke(old.me.id);
    await phone.session.refresh();
    phone.state = { ...phone.state, epoch: phone.session.state.epoch, lastSeq: 0 };
    me.agents = [waiting("s1"), working("s2")];
    const control = await me.start();
    const snap = (await phoneSees())[agentsKey()] as AgentsSnapshot;
    expect(snap).toMatchObject({ v: 1, deviceName: "Laptop", agents: [{ sessionId: "s1", name: "Codex" }, { sessionId: "s2", name: "Claude", hostLabel: "box" }] });
    expect(useAgentBridge.getState().status).toBe("on");

    const digest = promptDigest(promptSummary(me.agents[0].prompt!, (t) => t).summary);
    await phoneWrites({
      [REPLY_PREFIX + "ok"]: reply({ sessionId: "s1", promptId: "p1", promptDigest: digest, answer: { optionId: "allow" } }),
      [REPLY_PREFIX + "old"]: reply({ sessionId: "s2", message: "hi", createdAt: Date.now() - 11 * MINUTE }),
      [REPLY_PREFIX + "ahead"]: reply({ sessionId: "s2", message: "hi", createdAt: Date.now() + 6 * MINUTE }),
      [REPLY_PREFIX + "desk"]: reply({ sessionId: "s2", message: "hi", desktopDeviceId: desk.me.id, createdAt: Date.now() - 20 * MINUTE }),
      [REPLY_PREFIX + "removed"]: reply({ sessionId: "s2", message: "hi", desktopDeviceId: old.me.id, createdAt: Date.now() - 11 * MINUTE }),
    });
    await control.evaluate();
    expect(me.received).toEqual(['s1 p1 {"optionId":"allow"}']);
    expect(me.log().sort()).toEqual(
      [
        "applied: Answered Codex from your phone.",
        "dropped: Dropped a reply from your phone that was more than 10 minutes old.",
        "dropped: Dropped a reply from your phone: its clock is far ahead of this computer's.",
        "dropped: Removed an old reply from your phone meant for a removed device.",
      ].sort(),
    );
    const left = Object.keys(await phoneSees()).filter((k) => k.startsWith(REPLY_PREFIX));
    expect(left).toEqual([REPLY_PREFIX + "desk"]);
    await control.stop();
  });

  it("removes the agents record when switched off, and after a restart when it was left behind", async () => {
    me.agents = [working("s2")];
    let control = await me.start();
    expect(agentsKey() in (await phoneSees())).toBe(true);
    me.enabled = false;
    await control.evaluate();
    expect(agentsKey() in (await phoneSees())).toBe(false);
    expect(JSON.parse(me.storage.get(BRIDGE_STATE_KEY)!).pendingCleanup).toBeUndefined();

    // Published, then the program ended before it could remove the record.
    me.enabled = true;
    control = await me.start();
    expect(agentsKey() in (await phoneSees())).toBe(true);
    expect(JSON.parse(me.storage.get(BRIDGE_STATE_KEY)!).pendingCleanup).toBe(me.session.state.spaceId);
    me.enabled = false;
    control = await me.start();
    expect(agentsKey() in (await phoneSees())).toBe(false);
    expect(JSON.parse(me.storage.get(BRIDGE_STATE_KEY)!).pendingCleanup).toBeUndefined();
    expect(useAgentBridge.getState().status).toBe("off");
    await control.stop();
  });

  it("meets another device's key rotation with one device-sync run and a retry", async () => {
    const desk = await addDevice(me.session, "desk", "owner");
    phone = new Device(await addDevice(me.session, "phone 2"));
    me.agents = [working("s2")];
    const control = await me.start();
    await desk.rotate();
    await phone.session.refresh();
    phone.state = { ...phone.state, epoch: phone.session.state.epoch, lastSeq: 0 };
    await phoneWrites({ [REPLY_PREFIX + "m"]: reply({ sessionId: "s2", message: "after the rotation" }) });
    await control.evaluate();
    expect(me.deviceSyncRuns).toBe(1);
    expect(useAgentBridge.getState().status).toBe("on");
    expect(me.received).toEqual(["s2 message after the rotation"]);
    await control.stop();
  });

  it("does not apply a handled reply again when its deletion never reached the mailbox", async () => {
    me.agents = [working("s2")];
    let control = await me.start();
    await phoneWrites({ [REPLY_PREFIX + "m"]: reply({ sessionId: "s2", message: "once" }) });
    me.responder = { ...me.responder, sendMessage: async (id, text) => void (me.received.push(id + " message " + text), (me.failPushes = true)) };
    await control.evaluate();
    expect(useAgentBridge.getState()).toMatchObject({ status: "error", detail: "Could not reach the mailbox. Trying again shortly." });
    expect(REPLY_PREFIX + "m" in (await phoneSees())).toBe(true);

    me.failPushes = false;
    control = await me.start();
    expect(me.received).toEqual(["s2 message once"]);
    expect(me.log()).toEqual(["applied: Sent a message from your phone to Claude on box."]);
    expect(REPLY_PREFIX + "m" in (await phoneSees())).toBe(false);
    await control.stop();
  });
});
