// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The host script as the hosts answer it: each call waits until the test lets it end, so the
// order of scans (one host after the other) is seen.
const calls: { sessionId: string; mode: string; end: (stdout: string, code?: number) => void }[] = [];
vi.mock("../../agents/store/workflows", () => ({
  runWorkflow: (sessionId: string, _script: string, args: string[]) =>
    new Promise((resolve) => calls.push({ sessionId, mode: args[0], end: (stdout, code = 0) => resolve({ code, stdout, stderr: code ? "find: timed out" : "", truncated: false }) })),
}));
vi.mock("../../bridge/bridge", async (orig) => ({ ...(await orig<object>()), isDesktop: () => true }));

import { useTerminalStore } from "../../terminal/store";
import { setServiceEnabled } from "../../shell/store/services";
import { useAgentStore } from "../../agents/store/records";
import type { AgentRecord } from "../../agents/model/records";
import type { Session } from "../../terminal/model/records";
import { AGENT_HUB, AFTER_TURN_MS, FAILED_WAIT_MS, FIRST_SCAN_MS, SCAN_EVERY_MS, followAgentScanServices, scanHostUsage, useAgentScan } from "./agentScan";
import { AI_USAGE_SERVICE } from "./usageLimits";

const T0 = new Date(2026, 11, 17, 12).getTime();
const session = (id: string, user: string): Session => ({ id, host: "10.0.0." + id.slice(1), username: user, protocol: "ssh", status: "connected", name: id }) as unknown as Session;
const agent = (sessionId: string, status: AgentRecord["status"]): AgentRecord =>
  ({ sessionId, kind: "claude", name: "Claude Code", hostLabel: "", status, startedAt: T0, lastActivityAt: T0, source: "terminal" }) as AgentRecord;
// A listing with one empty log: the host gets a stored record, nothing is read.
const listing = () => `C|0|${Math.floor(Date.now() / 1000)}|.claude/projects/-srv/s.jsonl\nD|done\n`;
const hostsAsked = () => calls.map((c) => c.sessionId);

// Answers every call as it comes (the next one may start only once the last has ended) until
// none is left waiting.
type Answer = (sessionId: string) => [string, number];
const ok: Answer = () => [listing(), 0];
async function answerAll(answer: Answer = ok) {
  for (let i = 0; i < 50; i++) {
    await vi.advanceTimersByTimeAsync(0);
    const next = calls.find((c) => !answered.has(c));
    if (!next) return;
    answered.add(next);
    next.end(...answer(next.sessionId));
  }
}
const answered = new Set<object>();

// Stored host records outlive a test: each test's users are its own.
let run = 0;
const key = (user: string, n: number) => `${user}${run}@10.0.0.${n}`;

beforeEach(() => {
  run++;
  vi.useFakeTimers({ now: T0 });
  calls.length = 0;
  useAgentScan.setState({ hosts: {} });
  useAgentStore.setState({ records: {} });
  useTerminalStore.setState({ settings: {}, sessions: { s1: session("s1", "ann" + run), s2: session("s2", "bob" + run), s3: session("s3", "cy" + run) }, activeSessionId: "s2" });
});
afterEach(() => {
  setServiceEnabled(AGENT_HUB, false);
  vi.useRealTimers();
});

const bothOn = () => {
  setServiceEnabled(AI_USAGE_SERVICE, true);
  setServiceEnabled(AGENT_HUB, true);
  followAgentScanServices();
};

describe("the scan's schedule", () => {
  it("starts 20 s after both services are on, scans hosts one by one, active first, only those with a record", async () => {
    // ann has a stored record from an earlier scan; bob runs an agent; cy has neither.
    const first = scanHostUsage(key("ann", 1), "s1");
    await answerAll();
    await first;
    calls.length = 0;
    useAgentStore.setState({ records: { s2: agent("s2", "idle") } });
    await vi.advanceTimersByTimeAsync(SCAN_EVERY_MS);
    bothOn();
    await vi.advanceTimersByTimeAsync(FIRST_SCAN_MS - 1);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    // One host at a time: ann's scan waits for bob's to end.
    expect(hostsAsked()).toEqual(["s2"]);
    await answerAll();
    expect(hostsAsked()).toEqual(["s2", "s1"]);
    expect(Object.keys(useAgentScan.getState().hosts).sort()).toEqual([key("ann", 1), key("bob", 2)]);
  });

  it("scans every 300 s, skipping a host scanned within 60 s and one that failed within 30 minutes", async () => {
    useAgentStore.setState({ records: { s1: agent("s1", "idle"), s3: agent("s3", "idle") } });
    bothOn();
    await vi.advanceTimersByTimeAsync(FIRST_SCAN_MS);
    // cy's list times out; ann's answers.
    await answerAll((id) => (id === "s3" ? ["", 124] : [listing(), 0]));
    expect(hostsAsked()).toEqual(["s1", "s3"]);
    expect(useAgentScan.getState().hosts[key("cy", 3)]).toMatchObject({ scanning: false, error: "find: timed out" });
    calls.length = 0;

    // ann scanned by hand 30 s before the round: left out of it; cy still waits out its failure.
    await vi.advanceTimersByTimeAsync(SCAN_EVERY_MS - FIRST_SCAN_MS - 30_000);
    void scanHostUsage(key("ann", 1), "s1");
    await answerAll();
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(hostsAsked()).toEqual([]);

    // The next rounds: ann again; cy once 30 minutes have passed since it failed.
    await vi.advanceTimersByTimeAsync(SCAN_EVERY_MS);
    await answerAll();
    expect(hostsAsked()).toEqual(["s1"]);
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(FAILED_WAIT_MS - 2 * SCAN_EVERY_MS);
    await answerAll();
    expect(hostsAsked()).not.toContain("s3");
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(SCAN_EVERY_MS);
    await answerAll();
    expect(hostsAsked()).toContain("s3");
  });

  it("scans a host 8 s after its agent leaves working, once; switching a service off stops everything", async () => {
    useAgentStore.setState({ records: { s3: agent("s3", "working") } });
    bothOn();
    useAgentStore.setState({ records: { s3: agent("s3", "done") } });
    useAgentStore.setState({ records: { s3: agent("s3", "working") } });
    useAgentStore.setState({ records: { s3: agent("s3", "idle") } });
    await vi.advanceTimersByTimeAsync(AFTER_TURN_MS - 1);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(hostsAsked()).toEqual(["s3"]);
    await answerAll();
    calls.length = 0;

    useAgentStore.setState({ records: { s3: agent("s3", "working") } });
    useAgentStore.setState({ records: { s3: agent("s3", "idle") } });
    setServiceEnabled(AI_USAGE_SERVICE, false);
    await vi.advanceTimersByTimeAsync(SCAN_EVERY_MS * 2);
    expect(calls).toEqual([]);
  });
});
