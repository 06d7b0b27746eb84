// @vitest-environment node
// The phone bridge's rules: what the snapshot holds and cuts, the digest, the publish plan, and
// every check a reply from the phone goes through.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { AgentPrompt, AgentRecord } from "../../agents/model/records";
import { canonicalJson } from "./encoding";
import labels from "./labels.json";
import {
  LIMITS,
  agentsSnapshot,
  attentionKeys,
  backoffMs,
  checkReply,
  cleanReplyText,
  grownInterval,
  promptDigest,
  promptSummary,
  publishPlan,
  readBridgeState,
  mergeBridgeState,
  redactDetail,
  shorten,
  withLog,
  type AgentsSnapshot,
  type ReplyContext,
} from "./phoneBridge";

const none = (t: string) => t;
const SECRET = "hunter2-wrapped-secret";
const redactSecret = (t: string) => t.split(SECRET).join("[REDACTED:vault-secret]");

function agent(id: string, extra: Partial<AgentRecord> = {}): AgentRecord {
  return { sessionId: id, kind: "codex", name: "Codex", hostLabel: "dev@box", status: "working", startedAt: 1000, lastActivityAt: 2000, source: "acp", ...extra };
}

function prompt(extra: Partial<AgentPrompt> = {}): AgentPrompt {
  return {
    id: "p1",
    createdAt: 1,
    kind: "approval",
    text: "Run rm -rf build?",
    detail: "rm -rf build",
    options: [
      { id: "allow", label: "Allow once", kind: "allow" },
      { id: "reject", label: "Reject", kind: "deny" },
    ],
    allowText: true,
    ...extra,
  };
}

describe("the snapshot", () => {
  it("keeps the 40 latest started agents in start order, ties by session id", () => {
    const records = Array.from({ length: 45 }, (_, i) => agent("s" + String(i).padStart(2, "0"), { startedAt: 100 + Math.floor(i / 2) }));
    records.reverse();
    const snap = agentsSnapshot(records, "Laptop", 5, none);
    expect(snap.v).toBe(1);
    expect(snap.updatedAt).toBe(5);
    expect(snap.agents.map((a) => a.sessionId)).toEqual(Array.from({ length: 40 }, (_, i) => "s" + String(i + 5).padStart(2, "0")));
  });

  it.each([
    ["name", LIMITS.name],
    ["hostLabel", LIMITS.hostLabel],
    ["title", LIMITS.title],
    ["activity", LIMITS.activity],
  ] as const)("cuts %s at %i characters", (field, limit) => {
    for (const [n, want] of [
      [limit - 1, limit - 1],
      [limit, limit],
      [limit + 1, limit],
    ]) {
      const got = agentsSnapshot([agent("a", { [field]: "x".repeat(n) })], "d", 0, none).agents[0][field] as string;
      expect(got.length, `${n} characters`).toBe(want);
      expect(got.endsWith("…"), `${n} characters`).toBe(n > limit);
    }
  });

  it("shortens after redacting, trims, and drops white space before the ellipsis", () => {
    expect(shorten("  ab  ", 5)).toBe("ab");
    expect(shorten("abc   defgh", 7)).toBe("abc…");
    expect(agentsSnapshot([], " " + "n".repeat(90), 0, none).deviceName).toBe("n".repeat(79) + "…");
    expect(agentsSnapshot([agent("a", { title: "key " + SECRET })], "d", 0, redactSecret).agents[0].title).toBe("key [REDACTED:vault-secret]");
  });

  it("leaves out an empty title and activity, and a prompt while the agent does not wait", () => {
    const [e] = agentsSnapshot([agent("a", { title: "  ", activity: "" })], "d", 0, none).agents;
    expect(e).toEqual({ sessionId: "a", kind: "codex", name: "Codex", hostLabel: "dev@box", status: "working", lastActivityAt: 2000 });
  });

  it("summarises a prompt: the first 12 options, each label cut, kinds kept", () => {
    const options = Array.from({ length: 13 }, (_, i) => ({ id: "o" + i, label: i === 0 ? "L".repeat(201) : "opt " + i, kind: i === 1 ? "allow" : "other" }) as const);
    const { summary } = promptSummary(prompt({ kind: "choice", options: [...options], text: "T".repeat(1001), detail: "" }), none);
    expect(summary.options).toHaveLength(12);
    expect(summary.options[0].label).toBe("L".repeat(199) + "…");
    expect(summary.options[1]).toEqual({ id: "o1", label: "opt 1", kind: "allow" });
    expect(summary.text).toHaveLength(1000);
    expect("detail" in summary).toBe(false);
  });

  it.each([
    ["approval shown in full", {}, true, true, true],
    ["text forbidden with options", { allowText: false }, false, true, true],
    ["text forbidden without options", { allowText: false, options: [] }, true, true, true],
    ["detail marked incomplete", { detailIncomplete: true }, true, false, false],
    ["detail cut", { detail: "d".repeat(2001) }, true, false, false],
    ["detail of 2,000", { detail: "d".repeat(2000) }, true, true, true],
    ["no detail", { detail: undefined }, true, false, false],
    ["a question without detail", { kind: "question" as const, detail: undefined }, true, true, false],
  ])("%s: allowText %s, allowApprove %s, shown in full %s", (_, extra, allowText, allowApprove, full) => {
    const r = promptSummary(prompt(extra), none);
    expect([r.summary.allowText, r.summary.allowApprove, r.shownInFull]).toEqual([allowText, allowApprove, full]);
  });

  it("redacts the detail line by line, a secret wrapped at the longest line whole", () => {
    const half = SECRET.length / 2;
    const wrapped = ["$ login", "password " + SECRET.slice(0, half), SECRET.slice(half) + " ok", "done"].join("\n");
    expect(redactDetail(wrapped, redactSecret)).toBe(["$ login", "password [REDACTED:vault-secret] ok", "done"].join("\n"));
    // Lines that redact alike apart stay apart.
    const plain = ["aaaa", "bb", SECRET, "c"].join("\n");
    expect(redactDetail(plain, redactSecret)).toBe(["aaaa", "bb", "[REDACTED:vault-secret]", "c"].join("\n"));
  });

  it("gives the attention keys of prompts and attention statuses", () => {
    const snap = agentsSnapshot([agent("a", { status: "needs-approval", prompt: prompt() }), agent("b", { status: "error" }), agent("c")], "d", 0, none);
    expect([...attentionKeys(snap)].sort()).toEqual(["a|p:p1", "a|s:needs-approval", "b|s:error"]);
  });
});

describe("the prompt digest", () => {
  it("is SHA-256 over the label and the canonical JSON of the summary's fields", () => {
    for (const p of [prompt(), prompt({ detail: undefined, kind: "question" })]) {
      const { summary } = promptSummary(p, none);
      const body = canonicalJson({ id: summary.id, kind: summary.kind, text: summary.text, detail: summary.detail ?? "", options: summary.options.map((o) => [o.id, o.label]) });
      const want = createHash("sha256").update(labels.promptDigest + "\n" + body, "utf8").digest("hex").slice(0, 32);
      expect(promptDigest(summary)).toBe(want);
    }
    expect(promptDigest(promptSummary(prompt({ text: "Run rm -rf /?" }), none).summary)).not.toBe(promptDigest(promptSummary(prompt(), none).summary));
  });
});

describe("the publish plan", () => {
  const snap = (agents: AgentRecord[], name = "d"): AgentsSnapshot => agentsSnapshot(agents, name, 0, none);
  const last = { snapshot: snap([agent("a")]), at: 10_000 };
  it.each([
    ["nothing published yet", null, snap([agent("a")]), { kind: "now" }],
    ["the same content", last, { ...snap([agent("a")]), updatedAt: 99 }, { kind: "none" }],
    ["a new prompt", last, snap([agent("a", { prompt: prompt() })]), { kind: "now" }],
    ["a new attention status", last, snap([agent("a", { status: "rate-limited" })]), { kind: "now" }],
    ["only activity times", last, snap([agent("a", { lastActivityAt: 5 })]), { kind: "at", at: 70_000 }],
    ["a changed title", last, snap([agent("a", { title: "t" })]), { kind: "at", at: 15_000 }],
    ["a new device name", last, snap([agent("a")], "e"), { kind: "at", at: 15_000 }],
  ] as const)("%s", (_, before, next, want) => {
    expect(publishPlan(before, next as AgentsSnapshot)).toEqual(want);
  });

  it("backs off 15, 30, 60, 120, then 300 s and polls up to 30 s", () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(backoffMs)).toEqual([15_000, 30_000, 60_000, 120_000, 300_000, 300_000, 300_000]);
    const seen = [4_000];
    while (seen.length < 8) seen.push(grownInterval(seen[seen.length - 1]));
    expect(seen).toEqual([4_000, 6_000, 9_000, 13_500, 20_250, 30_000, 30_000, 30_000]);
  });
});

describe("a reply from the phone", () => {
  const NOW = 50_000_000;
  const waiting = agent("s1", { status: "needs-approval", prompt: prompt() });
  const working = agent("s2", { name: "Claude", hostLabel: "" });
  const exited = agent("s3", { status: "exited" });
  const cut = agent("s4", { status: "needs-approval", prompt: prompt({ id: "p4", detail: "x".repeat(2500) }) });
  const choice = agent("s5", { status: "needs-input", prompt: prompt({ id: "p5", kind: "choice", allowText: false }) });
  const byId = new Map([waiting, working, exited, cut, choice].map((a) => [a.sessionId, a]));
  const ctx: ReplyContext = {
    deviceId: "me",
    now: NOW,
    isActiveDevice: (id) => id === "me" || id === "desk",
    agent: (id) => byId.get(id),
    summaryOf: (p) => promptSummary(p, none),
  };
  const digest = (a: AgentRecord) => promptDigest(promptSummary(a.prompt!, none).summary);
  const base = { v: 1, desktopDeviceId: "me", createdAt: NOW - 1000 };
  const answer = (a: AgentRecord, ans: unknown, extra = {}) => ({ ...base, sessionId: a.sessionId, promptId: a.prompt!.id, promptDigest: digest(a), answer: ans, ...extra });

  it.each([
    ["not an object", "text", "Dropped a reply from your phone that could not be read."],
    ["an array", [], "Dropped a reply from your phone that could not be read."],
    ["no computer", { ...base, desktopDeviceId: "" }, "Dropped a reply from your phone that named no computer."],
    ["a removed computer, old", { ...base, desktopDeviceId: "gone", createdAt: NOW - 600_001 }, "Removed an old reply from your phone meant for a removed device."],
    ["a removed computer, no time", { ...base, desktopDeviceId: "gone", createdAt: "x" }, "Removed an old reply from your phone meant for a removed device."],
    ["a newer phone app", { ...base, v: 2, sessionId: "s2", message: "hi" }, "Dropped a reply from a newer version of the phone app. Update Quenvel."],
    ["no time", { ...base, createdAt: Infinity, sessionId: "s2", message: "hi" }, "Dropped a reply from your phone without a time."],
    ["11 minutes old", { ...base, createdAt: NOW - 660_000, sessionId: "s2", message: "hi" }, "Dropped a reply from your phone that was more than 10 minutes old."],
    ["6 minutes ahead", { ...base, createdAt: NOW + 360_000, sessionId: "s2", message: "hi" }, "Dropped a reply from your phone: its clock is far ahead of this computer's."],
    ["old and also no agent: the first check's text", { ...base, createdAt: NOW - 660_000 }, "Dropped a reply from your phone that was more than 10 minutes old."],
    ["no agent", { ...base, message: "hi" }, "Dropped a reply from your phone that named no agent."],
    ["an agent gone", { ...base, sessionId: "zz", message: "hi" }, "Dropped a reply from your phone: that agent is no longer here."],
    ["a message not text", { ...base, sessionId: "s2", message: 5 }, "Dropped a message from your phone that could not be read."],
    ["a message with an answer", { ...base, sessionId: "s2", message: "hi", answer: { text: "x" } }, "Dropped a message from your phone that could not be read."],
    ["an empty message", { ...base, sessionId: "s2", message: " \u0001\r\n " }, "Dropped an empty message from your phone."],
    ["a message to an exited agent", { ...base, sessionId: "s3", message: "hi" }, "Dropped a message from your phone: Codex has exited."],
    ["a message while a question waits", { ...base, sessionId: "s1", message: "hi" }, "Dropped a message from your phone: Codex was waiting on a question."],
    ["an answer without an object", { ...base, sessionId: "s1", promptId: "p1", answer: "allow" }, "Dropped a reply from your phone that could not be read."],
    ["an answer to a moved-on question", answer(waiting, { optionId: "allow" }, { promptId: "p0" }), "Dropped an answer from your phone: Codex had moved on from that question."],
    ["an answer without a digest", answer(waiting, { optionId: "allow" }, { promptDigest: undefined }), "Dropped an answer from your phone: update the Quenvel app on your phone to answer agents from it."],
    ["an old digest", answer(waiting, { optionId: "allow" }, { promptDigest: "0".repeat(32) }), "Dropped an answer from your phone: what Codex asks is not what the phone showed. Check it again."],
    ["an option and a text", answer(waiting, { optionId: "allow", text: "x" }), "Dropped an answer from your phone that could not be read."],
    ["an empty option", answer(waiting, { optionId: "" }), "Dropped an answer from your phone that could not be read."],
    ["an unknown option", answer(waiting, { optionId: "always" }), "Dropped an answer from your phone: Codex does not offer that choice."],
    ["an approval of a cut request", answer(cut, { optionId: "allow" }), "Dropped an approval from your phone: Codex's request could not be shown in full. Answer it at the computer."],
    ["an empty text answer", answer(waiting, { text: "\u0007 " }), "Dropped an empty answer from your phone."],
    ["a text to a choice only", answer(choice, { text: "maybe" }), "Dropped an answer from your phone: Codex only takes one of its choices."],
    ["an answer of neither kind", answer(waiting, { text: 5 }), "Dropped an answer from your phone that could not be read."],
    ["nothing to do", { ...base, sessionId: "s2" }, "Dropped an answer from your phone that could not be read."],
  ])("%s is dropped", (_, reply, text) => {
    expect(checkReply(reply, ctx)).toEqual({ action: "drop", text });
  });

  it.each([
    ["another active computer", { ...base, desktopDeviceId: "desk", createdAt: NOW - 900_000 }, { action: "ignore" }],
    ["a removed computer, recent", { ...base, desktopDeviceId: "gone" }, { action: "ignore" }],
    ["a message", { ...base, sessionId: "s2", message: " hi\r\nthere\u0000 " }, { action: "message", sessionId: "s2", text: "hi\nthere" }],
    ["5 minutes ahead", { ...base, createdAt: NOW + 300_000, sessionId: "s2", message: "hi" }, { action: "message", sessionId: "s2", text: "hi" }],
    ["a choice", answer(waiting, { optionId: "allow" }), { action: "answer", sessionId: "s1", promptId: "p1", answer: { optionId: "allow" } }],
    ["a rejection of a cut request", answer(cut, { optionId: "reject" }), { action: "answer", sessionId: "s4", promptId: "p4", answer: { optionId: "reject" } }],
    ["a text answer", answer(waiting, { text: "use make clean" }), { action: "answer", sessionId: "s1", promptId: "p1", answer: { text: "use make clean" } }],
  ])("%s", (_, reply, want) => {
    expect(checkReply(reply, ctx)).toEqual(want);
  });

  it("cleans text: line ends, control characters, trimming and the 8,000 limit", () => {
    expect(cleanReplyText("\ta\r\nb\rc\u0008\u000b\u001f\u007f\u0085\u009f d\t ")).toBe("a\nb\nc d");
    expect(cleanReplyText("é\u00a0x")).toBe("é\u00a0x");
    expect(cleanReplyText("y".repeat(9000))).toHaveLength(8000);
  });
});

describe("the bridge's record", () => {
  it("reads what is valid, merges member by member, keeps the newest 20 log entries", () => {
    expect(readBridgeState("{bad")).toEqual({ log: [], handled: {} });
    const s = readBridgeState(JSON.stringify({ log: [{ at: 1, kind: "applied", text: "a" }, { at: 2, kind: "odd", text: "b" }], pendingCleanup: "sp", handled: { k: 5, j: "x" } }));
    expect(s).toEqual({ log: [{ at: 1, kind: "applied", text: "a" }], pendingCleanup: "sp", handled: { k: 5 } });
    expect(mergeBridgeState(s, { pendingCleanup: undefined })).toEqual({ log: s.log, handled: { k: 5 } });
    let log = s.log;
    for (let i = 0; i < 25; i++) log = withLog(log, { at: 10 + i, kind: "dropped", text: "t" + i });
    expect(log).toHaveLength(20);
    expect(log[0].text).toBe("t24");
  });
});
