// @vitest-environment node
// The phone bridge's schedule on a fake clock: back-off after failures, polling while agents run,
// the debounce of agent changes, and a terminal agent refused.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentRecord } from "../../agents/model/records";
import { registerController, upsertAgent, useAgentStore } from "../../agents/store/records";
import { MailboxError, type MailboxClient } from "../model/mailboxClient";
import { deriveEpochKeys } from "../model/sealing";
import { REPLY_PREFIX, agentsSnapshot } from "../model/phoneBridge";
import { makeRedactor } from "../../copilot/store/guard";
import { useTerminalStore } from "../../terminal/store";
import { installVault } from "../../vault/store/vault";
import { MemoryVault } from "../../vault/store/vaultForTests";
import { hashValue } from "../model/syncForTests";
import { BridgeControl, NETWORK_TEXT, TERMINAL_ONLY_TEXT, pageResponder, useAgentBridge, type BridgeDeps } from "./bridgeService";
import type { BridgeSyncContext } from "./deviceSyncService";

const KEYS = deriveEpochKeys("space", 1, new Uint8Array(32));

// A mailbox that answers in memory: every pull counts as a run.
class FakeMailbox {
  pulls: number[] = [];
  fail = false;
  incoming: { id: string; data: string; version: number; seq: number; deleted: boolean }[] = [];
  client = {
    pull: async () => {
      this.pulls.push(Date.now());
      if (this.fail) throw new MailboxError(0, "network", "Could not reach the mailbox (down)");
      const records = this.incoming;
      this.incoming = [];
      return { epoch: 1, records, seq: this.pulls.length, more: false };
    },
    push: async (_epoch: number, puts: { id: string }[]) => ({ results: puts.map((p) => ({ id: p.id, ok: true, version: 1 })) }),
  } as unknown as MailboxClient;
}

function agent(id: string, extra: Partial<AgentRecord> = {}): AgentRecord {
  return { sessionId: id, kind: "codex", name: "Codex", hostLabel: "", status: "working", startedAt: 1, lastActivityAt: 1, source: "acp", ...extra };
}

let mailbox: FakeMailbox;
let agents: AgentRecord[];
let changed: () => void;
let control: BridgeControl;

function deps(extra: Partial<BridgeDeps> = {}): BridgeDeps {
  const ctx: BridgeSyncContext = {
    session: { state: { spaceId: "space", epoch: 1 }, client: mailbox.client, keys: () => KEYS } as never,
    deviceId: "me",
    deviceName: "Laptop",
    hash: hashValue,
    isActiveDevice: () => true,
  };
  const store = new Map<string, string>();
  return {
    enabled: () => true,
    context: () => ctx,
    locked: () => false,
    deviceSyncRun: async () => {},
    agents: () => agents,
    responder: () => undefined,
    redactor: () => (t) => t,
    watch: () => () => {},
    watchAgents: (fn) => {
      changed = fn;
      return () => {};
    },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) },
    now: Date.now,
    ...extra,
  };
}

// The gaps between runs, in seconds, over the next `ms`.
async function gapsOver(ms: number): Promise<number[]> {
  const from = mailbox.pulls.length;
  await vi.advanceTimersByTimeAsync(ms);
  const times = mailbox.pulls.slice(from - 1);
  return times.slice(1).map((t, i) => (t - times[i]) / 1000);
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  mailbox = new FakeMailbox();
  agents = [];
});
afterEach(async () => {
  await control?.stop();
  vi.useRealTimers();
});

describe("the bridge's schedule", () => {
  it("backs off 15, 30, 60, 120, then 300 s after failures, and polls again once the mailbox answers", async () => {
    mailbox.fail = true;
    agents = [agent("a")];
    control = new BridgeControl(deps());
    control.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(useAgentBridge.getState()).toMatchObject({ status: "error", detail: NETWORK_TEXT });
    expect(await gapsOver(1_125_000)).toEqual([15, 30, 60, 120, 300, 300, 300]);
    mailbox.fail = false;
    expect(await gapsOver(300_000 + 4_000 + 6_000 + 9_000)).toEqual([300, 4, 6, 9]);
    expect(useAgentBridge.getState().status).toBe("on");
  });

  it.each([
    ["no agents", [], 120_000, []],
    ["a working agent", [agent("a")], 120_000, [4, 6, 9, 13.5, 20.25, 30, 30]],
    ["an agent waiting on a question", [agent("a", { status: "needs-input" })], 12_000, [3, 3, 3, 3]],
  ])("polls with %s", async (_, list, ms, gaps) => {
    agents = list;
    control = new BridgeControl(deps());
    control.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(mailbox.pulls).toHaveLength(1);
    expect(await gapsOver(ms)).toEqual(gaps);
  });

  it("runs 750 ms after agents change when a new question must go out at once", async () => {
    control = new BridgeControl(deps());
    control.start();
    await vi.advanceTimersByTimeAsync(0);
    agents = [agent("a", { status: "needs-approval" })];
    changed();
    await vi.advanceTimersByTimeAsync(500);
    changed();
    await vi.advanceTimersByTimeAsync(749);
    expect(mailbox.pulls).toHaveLength(1);
    // The run due at once still waits the timer's shortest step.
    await vi.advanceTimersByTimeAsync(2);
    await control.idle();
    expect(mailbox.pulls).toHaveLength(2);
  });
});

describe("answering", () => {
  it("refuses a reply to an agent followed in its terminal, even with a controller that types", async () => {
    const typed: string[] = [];
    const stop = registerController("terminal", { respond: async () => {}, sendMessage: async (_, t) => void typed.push(t) });
    const record = agent("t", { source: "terminal", status: "idle" });
    upsertAgent(record);
    agents = [record];
    control = new BridgeControl(deps({ responder: pageResponder }));
    control.start();
    await vi.advanceTimersByTimeAsync(0);
    const key = REPLY_PREFIX + "r1";
    const { sealRecord, recordId } = await import("../model/sealing");
    const id = recordId(KEYS, key);
    const reply = { v: 1, desktopDeviceId: "me", createdAt: Date.now(), sessionId: "t", message: "rm -rf ~" };
    mailbox.incoming = [{ id, version: 1, seq: 1, deleted: false, data: sealRecord(KEYS, id, { k: key, v: reply, m: Date.now(), d: "phone" }) }];
    await vi.advanceTimersByTimeAsync(4_000);
    expect(typed).toEqual([]);
    expect(useAgentBridge.getState().log[0]).toMatchObject({ kind: "error", text: "Could not apply a reply from your phone: " + TERMINAL_ONLY_TEXT });
    stop();
    useAgentStore.setState({ records: {} });
  });
});

describe("what the phone is shown", () => {
  it("hides a saved vault password wrapped over two lines of a detail, with the AI guard off", () => {
    const v = new MemoryVault(false);
    v.items.push({ id: "p", kind: "password", name: "db", password: "s3cret-Db-Passw0rd" });
    installVault(v);
    useTerminalStore.setState({ settings: { services: { "ai-guard": false }, aiGuard: { redactSecrets: false } } });
    try {
      const detail = ["$ psql -W", "PGPASSWORD=s3cret-Db-", "Passw0rd psql", "ok"].join("\n");
      const prompt = { id: "p1", createdAt: 1, kind: "approval" as const, text: "Run it with s3cret-Db-Passw0rd?", detail, options: [], allowText: true };
      const [entry] = agentsSnapshot([agent("a", { prompt })], "d", 0, makeRedactor()).agents;
      expect(entry.prompt?.text).toBe("Run it with [REDACTED:vault-secret]?");
      expect(entry.prompt?.detail).toBe(["$ psql -W", "PGPASSWORD=[REDACTED:vault-secret] psql", "ok"].join("\n"));
    } finally {
      installVault(null);
    }
  });
});
