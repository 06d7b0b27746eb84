import { describe, expect, it } from "vitest";
import type { AgentRecord } from "../../model/records";
import {
  AlertLimiter,
  TEST_ALERT,
  alertText,
  buildRequest,
  clip,
  desktopBody,
  desktopTitle,
  eventKey,
  newTargetId,
  parseSecret,
  pauseSeconds,
  readAgentHub,
  toggleInOrder,
  validateSecret,
  watchChange,
  type Alert,
  type AlertKind,
  type WatchContext,
} from "./alerts";

const same = (t: string) => t;

describe("validating a target's URL and token", () => {
  it.each<[AlertKind, string, string | undefined, string | null]>([
    ["webhook", "https://example.com/hook", undefined, null],
    ["webhook", "http://192.168.1.5:8080/hook", undefined, null],
    ["webhook", "  https://example.com/hook  ", undefined, null],
    ["webhook", "ftp://example.com/hook", undefined, "Enter a full URL starting with https://"],
    ["webhook", "https://exa mple.com/", undefined, "Enter a full URL starting with https://"],
    ["webhook", "example.com/hook", undefined, "Enter a full URL starting with https://"],
    ["webhook", "https://example.com/" + "a".repeat(2030), undefined, "Enter a full URL starting with https://"],
    ["webhook", "https://example.com/hook", "tk_AbC.9~+/=:-", null],
    ["webhook", "https://example.com/hook", "bad token", "The token contains characters that are not allowed"],
    ["webhook", "https://example.com/hook", "x".repeat(513), "The token contains characters that are not allowed"],
    ["slack", "https://hooks.slack.com/services/T1/B2/C3", undefined, null],
    ["slack", "https://hooks.slack.com/triggers/T1/2/3", undefined, null],
    ["slack", "http://hooks.slack.com/services/T1/B2/C3", undefined, "Use a Slack incoming webhook URL (https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX)"],
    ["slack", "https://hooks.slack.com.evil.example/services/T1", undefined, "Use a Slack incoming webhook URL (https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX)"],
    ["slack", "https://hooks.slack.com/api/x", undefined, "Use a Slack incoming webhook URL (https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX)"],
    ["discord", "https://discord.com/api/webhooks/123/abc_DEF-1", undefined, null],
    ["discord", "https://canary.discordapp.com/api/webhooks/123/abc/", undefined, null],
    ["discord", "https://discord.com/api/webhooks/abc/def", undefined, "Use a Discord webhook URL (https://discord.com/api/webhooks/123456789012345678/abcDEF)"],
    ["discord", "https://discord.gg/api/webhooks/1/a", undefined, "Use a Discord webhook URL (https://discord.com/api/webhooks/123456789012345678/abcDEF)"],
    ["ntfy", "https://ntfy.sh/my_topic-1", undefined, null],
    ["ntfy", "https://ntfy.example/base/my_topic/", undefined, null],
    ["ntfy", "https://ntfy.sh/", undefined, "Use the topic URL, e.g. https://ntfy.sh/my-long-random-topic"],
    ["ntfy", "https://ntfy.sh/topic.with.dots", undefined, "Use the topic URL, e.g. https://ntfy.sh/my-long-random-topic"],
  ])("%s %s token %s", (kind, url, token, want) => {
    expect(validateSecret(kind, { url, token })).toBe(want);
  });

  it("reads the vault value only as JSON with a URL", () => {
    expect(parseSecret('{"url":"https://a/b","token":"t"}')).toEqual({ url: "https://a/b", token: "t" });
    expect(parseSecret('{"url":"https://a/b","token":""}')).toEqual({ url: "https://a/b" });
    expect(parseSecret('{"url":""}')).toBeNull();
    expect(parseSecret("https://a/b")).toBeNull();
    expect(parseSecret(undefined)).toBeNull();
  });

  it("makes 8-character ids", () => {
    expect(newTargetId(() => "0f8fad5b-d9cb-469f-a165-70867728950e")).toBe("0f8fad5b");
    expect(newTargetId(undefined, () => 0.5)).toMatch(/^[0-9a-z]{8}$/);
  });
});

describe("alert texts", () => {
  it.each([
    ["a\u0000b\u0085c\n\n d", 20, "a b c d"],
    ["abcdefghij", 10, "abcdefghij"],
    ["abcdefghijk", 10, "abcdefghi…"],
    ["abcd    efghijk", 6, "abcd…"],
    ["😀😀😀", 2, "😀…"],
  ])("clip(%j, %d)", (text, n, want) => {
    expect(clip(text, n)).toBe(want);
  });

  it.each([
    [{ agentName: "Claude Code", hostLabel: "web-1", status: "needs-approval", text: "Run rm?" }, "Claude Code needs your approval on web-1", "Run rm?"],
    [{ agentName: "", hostLabel: "", status: "needs-input" }, "Agent has a question", ""],
    [{ agentName: "Codex", hostLabel: "db", status: "done" }, "Codex finished on db", ""],
    [{ agentName: "Codex", hostLabel: "db", status: "error" }, "Codex stopped with an error on db", ""],
    [{ agentName: "Codex", hostLabel: "db", status: "rate-limited" }, "Codex hit a usage limit on db", ""],
    [{ agentName: "Codex", hostLabel: "", status: "working" }, "Codex: working", ""],
    [TEST_ALERT, "Test alert from Quenvel", "Agent alerts will arrive here."],
  ])("%j", (alert, title, detail) => {
    expect(alertText(alert, same)).toMatchObject({ title, detail });
  });

  it("redacts the host and the text, and clips them", () => {
    const redact = (t: string) => t.replaceAll("hunter2", "[REDACTED:vault-secret]");
    const t = alertText({ agentName: "A", hostLabel: "hunter2-box", status: "needs-input", text: "password hunter2 " + "x".repeat(300) }, redact);
    expect(t.title).toBe("A has a question on [REDACTED:vault-secret]-box");
    expect(t.detail.startsWith("password [REDACTED:vault-secret] xxx")).toBe(true);
    expect(Array.from(t.detail)).toHaveLength(160);
    expect(alertText({ agentName: "A", hostLabel: "h".repeat(100), status: "done" }, same).host).toHaveLength(60);
  });
});

describe("the four bodies", () => {
  const alert: Alert = { agentName: "Claude", hostLabel: "web", status: "needs-approval", text: "Allow <b> & @everyone [x](y)?" };
  const body = (kind: AlertKind, url: string, token?: string, a: Alert = alert) => {
    const r = buildRequest(kind, { url, token }, a, same, Date.UTC(2026, 0, 2, 3, 4, 5));
    return { ...r, json: JSON.parse(r.body) as Record<string, unknown> };
  };

  it("ntfy takes the topic off the path", () => {
    const r = body("ntfy", "https://ntfy.example/base/alerts?x=1#f", "tk_1");
    expect(r.url).toBe("https://ntfy.example/base/");
    expect(r.headers).toEqual([
      ["Content-Type", "application/json"],
      ["Authorization", "Bearer tk_1"],
    ]);
    expect(r.json).toEqual({ topic: "alerts", title: "Claude needs your approval on web", message: "Allow <b> & @everyone [x](y)?", priority: 4, tags: ["robot"] });
    const one = body("ntfy", "https://ntfy.sh/topic", undefined, TEST_ALERT);
    expect(one.url).toBe("https://ntfy.sh/");
    expect(one.headers).toEqual([["Content-Type", "application/json"]]);
    expect(one.json).toMatchObject({ topic: "topic", priority: 3, tags: ["white_check_mark"], message: "Agent alerts will arrive here." });
    expect(body("ntfy", "https://ntfy.sh/t", undefined, { agentName: "A", hostLabel: "", status: "error" }).json).toMatchObject({ priority: 4, tags: ["warning"], message: "A stopped with an error" });
  });

  it("slack escapes &, < and >", () => {
    const r = body("slack", "https://hooks.slack.com/services/T/B/C", "ignored");
    expect(r.headers).toEqual([["Content-Type", "application/json"]]);
    expect(r.json).toEqual({ text: "*Claude needs your approval on web*\nAllow &lt;b&gt; &amp; @everyone [x](y)?" });
  });

  it("discord escapes markdown, breaks mentions and allows none", () => {
    const r = body("discord", "https://discord.com/api/webhooks/1/a");
    expect(r.json).toEqual({
      content: "**Claude needs your approval on web**\nAllow <b\\> & @\u200beveryone \\[x\\]\\(y\\)?",
      allowed_mentions: { parse: [] },
    });
    const r2 = body("discord", "https://discord.com/api/webhooks/1/a", undefined, { agentName: "a_b*c", hostLabel: "h-1", status: "done", text: "`x` | > # ~ \\" });
    expect(r2.json.content).toBe("**a\\_b\\*c finished on h\\-1**\n\\`x\\` \\| \\> \\# \\~ \\\\");
  });

  it("the webhook gets the JSON record", () => {
    const r = body("webhook", "https://example.com/h", "tk");
    expect(r.headers[1]).toEqual(["Authorization", "Bearer tk"]);
    expect(r.json).toEqual({
      source: "quenvel",
      event: "needs-you",
      status: "needs-approval",
      agent: "Claude",
      host: "web",
      title: "Claude needs your approval on web",
      text: "Allow <b> & @everyone [x](y)?",
      at: "2026-01-02T03:04:05.000Z",
    });
    expect(body("webhook", "https://example.com/h", undefined, TEST_ALERT).json).toMatchObject({ event: "test", status: "done" });
  });

  it("refuses to build for a URL that does not validate", () => {
    expect(() => body("slack", "https://example.com/x")).toThrow(/^Use a Slack incoming webhook URL/);
  });
});

describe("pauses and rate limits", () => {
  it.each([
    [null, 60],
    [undefined, 60],
    [5, 10],
    [120, 120],
    [601, 600],
    [1e20, 600],
  ])("Retry-After %s pauses %d s", (retry, want) => {
    expect(pauseSeconds(retry)).toBe(want);
  });

  it("one alert per event key a minute, a new prompt's key apart", () => {
    const l = new AlertLimiter();
    const done = eventKey("s1", "done");
    expect(l.allow("t", done, 0)).toBe(true);
    expect(l.allow("t", done, 59_999)).toBe(false);
    expect(l.allow("other", done, 1)).toBe(true);
    expect(l.allow("t", eventKey("s1", "needs-you", "p1"), 10)).toBe(true);
    expect(l.allow("t", eventKey("s1", "needs-you", "p2"), 20)).toBe(true);
    expect(l.allow("t", done, 60_000)).toBe(true);
  });

  it("ten per target in any ten minutes, refused ones not counted", () => {
    const l = new AlertLimiter();
    for (let i = 0; i < 10; i++) expect(l.allow("t", "k" + i, i * 1000)).toBe(true);
    expect(l.allow("t", "k10", 20_000)).toBe(false);
    expect(l.allow("t", "k11", 599_999)).toBe(false);
    expect(l.allow("t", "k12", 600_000)).toBe(true); // the first send left the window
    expect(l.allow("t", "k13", 600_500)).toBe(false);
  });

  it("a paused target sends nothing until the pause ends, and clearing forgets it all", () => {
    const l = new AlertLimiter();
    l.pause("t", 10_000);
    expect(l.allow("t", "a", 9_999)).toBe(false);
    expect(l.allow("t", "a", 10_000)).toBe(true);
    l.pause("t", 50_000);
    l.clear();
    expect(l.allow("t", "a", 10_001)).toBe(true);
  });
});

const rec = (over: Partial<AgentRecord>): AgentRecord => ({
  sessionId: "s1",
  kind: "claude",
  name: "Claude Code",
  hostLabel: "web",
  status: "working",
  startedAt: 0,
  lastActivityAt: 0,
  source: "terminal",
  ...over,
});
const prompt = (id: string) => ({ id, createdAt: 0, kind: "approval" as const, text: "Run it?", options: [], allowText: false });

describe("the watcher's rules", () => {
  const ctx = (over: Partial<WatchContext> = {}): WatchContext => ({
    looking: false,
    settings: { alertStatuses: ["needs-approval", "needs-input", "error", "rate-limited"], quietWhenFocused: true },
    lastDesktopAt: undefined,
    now: 100_000,
    ...over,
  });
  it.each<[string, AgentRecord | undefined, AgentRecord, WatchContext, { event: string | null; desktop: boolean; newPrompt: boolean }]>([
    ["no change raises nothing", rec({ status: "working" }), rec({ status: "working", activity: "x" }), ctx(), { event: null, desktop: false, newPrompt: false }],
    ["starting straight to exited is ignored", rec({ status: "starting" }), rec({ status: "exited" }), ctx({ settings: { alertStatuses: ["exited"], quietWhenFocused: true } }), { event: null, desktop: false, newPrompt: false }],
    ["looking at it while quiet raises nothing", rec({}), rec({ status: "done" }), ctx({ looking: true, settings: { alertStatuses: ["done"], quietWhenFocused: true } }), { event: null, desktop: false, newPrompt: false }],
    ["looking with quiet off still alerts", rec({}), rec({ status: "done" }), ctx({ looking: true, settings: { alertStatuses: ["done"], quietWhenFocused: false } }), { event: "done", desktop: true, newPrompt: false }],
    ["an approval alerts both ways", rec({}), rec({ status: "needs-approval", prompt: prompt("p1") }), ctx(), { event: "needs-you", desktop: true, newPrompt: true }],
    ["done outside the desktop statuses is outside only", rec({}), rec({ status: "done" }), ctx(), { event: "done", desktop: false, newPrompt: false }],
    ["a desktop alert within 8 s is held back", rec({}), rec({ status: "error" }), ctx({ lastDesktopAt: 95_000 }), { event: "error", desktop: false, newPrompt: false }],
    ["unless the change brought a new prompt", rec({ status: "needs-approval", prompt: prompt("p1") }), rec({ status: "needs-approval", prompt: prompt("p2") }), ctx({ lastDesktopAt: 99_000 }), { event: "needs-you", desktop: true, newPrompt: true }],
    ["after 8 s it shows again", rec({}), rec({ status: "error" }), ctx({ lastDesktopAt: 92_000 }), { event: "error", desktop: true, newPrompt: false }],
    ["exited has no outside event", rec({}), rec({ status: "exited" }), ctx({ settings: { alertStatuses: ["exited"], quietWhenFocused: true } }), { event: null, desktop: true, newPrompt: false }],
  ])("%s", (_name, prev, next, c, want) => {
    expect(watchChange(prev, next, c)).toEqual(want);
  });

  it("the desktop title by status and its body", () => {
    expect(desktopTitle(rec({ status: "exited" }))).toBe("Claude Code exited");
    expect(desktopTitle(rec({ status: "idle" }))).toBe("Claude Code: Waiting");
    expect(desktopBody(rec({ status: "needs-approval", prompt: prompt("p"), activity: "Bash" }))).toBe("Run it? · web");
    expect(desktopBody(rec({ activity: "", title: "Fix", hostLabel: "" }))).toBe("Fix");
  });
});

describe("the stored settings", () => {
  it("applies the defaults and keeps the chips in their order", () => {
    const s = readAgentHub(undefined, false);
    expect(s).toMatchObject({ alertStatuses: ["needs-approval", "needs-input", "error", "rate-limited"], notify: true, sound: false, quietWhenFocused: true, alertTargets: [] });
    expect(readAgentHub({ alertStatuses: ["exited", "done", "bogus"], sound: true }, false)).toMatchObject({ alertStatuses: ["done", "exited"], sound: true });
    expect(toggleInOrder(["a", "b", "c"], ["c"], "a")).toEqual(["a", "c"]);
    expect(toggleInOrder(["a", "b", "c"], ["a", "c"], "a")).toEqual(["c"]);
    expect(readAgentHub({ alertTargets: [{ id: "x", kind: "slack", name: " ", events: ["error", "done"] }, { id: "y", kind: "pager" }] }, true).alertTargets).toEqual([
      { id: "x", kind: "slack", name: "Slack", events: ["done", "error"], enabled: true, hint: "" },
    ]);
  });
});
