import { describe, expect, it } from "vitest";
import { aiUsageSettings, dueLimits, formatCountdown, isRepeat, limitTitle, plainOutput, retryToggleText, withReport, type UsageLimit } from "./usageLimits";

describe("usage limits", () => {
  it.each([
    [90_061, "1d 1h"],
    [3_725, "1:02:05"],
    [65, "1:05"],
    [-5, "0:00"],
  ])("a countdown of %d s reads %s", (s, text) => expect(formatCountdown(s * 1000)).toBe(text));

  it("a new report for the same session keeps the record's id and the user's choices", () => {
    const first = withReport([], { source: "terminal", sessionId: "s1", label: "Claude Code", resetAt: 10, message: "a" }, { notify: true, retry: false }, "limit-1");
    const chosen = first.map((l) => ({ ...l, notify: false, retry: true }));
    const viruz = withReport(chosen, { source: "zuziz", label: "Anthropic", resetAt: null, message: "z" }, { notify: true, retry: true }, "limit-2");
    const again = withReport(viruz, { source: "terminal", sessionId: "s1", label: "Claude Code", resetAt: 99, message: "b" }, { notify: true, retry: false }, "limit-3");
    expect(again).toEqual([
      { id: "limit-1", source: "terminal", sessionId: "s1", label: "Claude Code", resetAt: 99, message: "b", notify: false, retry: true },
      { id: "limit-2", source: "zuziz", label: "Anthropic", resetAt: null, message: "z", notify: true, retry: true },
    ]);
    const other = withReport(again, { source: "terminal", sessionId: "s2", label: "Codex", resetAt: 5, message: "c" }, { notify: true, retry: false }, "limit-4");
    expect(other.map((l) => l.id)).toEqual(["limit-1", "limit-2", "limit-4"]);
  });

  it("only records whose reset has come are due; one without a reset time never is", () => {
    const l = (id: string, resetAt: number | null): UsageLimit => ({ id, source: "zuziz", label: "x", resetAt, message: "", notify: true, retry: false });
    const { due, rest } = dueLimits([l("a", 100), l("b", 101), l("c", null)], 100);
    expect([due.map((d) => d.id), rest.map((d) => d.id)]).toEqual([["a"], ["b", "c"]]);
  });

  it.each([
    [599_999, true],
    [600_000, false],
  ])("the same limit line %d ms later is a repeat: %s", (after, repeat) => {
    expect(isRepeat({ key: "Codex|hit", at: 1_000 }, "Codex|hit", 1_000 + after)).toBe(repeat);
    expect(isRepeat({ key: "Codex|hit", at: 1_000 }, "Codex|other", 1_000 + after)).toBe(false);
  });

  it("the banner's words", () => {
    const l: UsageLimit = { id: "i", source: "terminal", sessionId: "s", label: "Claude Code", resetAt: 65_000, message: "m", notify: true, retry: true };
    expect(limitTitle(l, 0)).toBe("Claude Code limit · resets in 1:05");
    expect(limitTitle({ ...l, resetAt: null }, 0)).toBe("Claude Code limit reached");
    expect(retryToggleText(l)).toBe('Type "continue" when it resets (on)');
    expect(retryToggleText({ ...l, source: "zuziz", retry: false })).toBe("Resend when it resets (off)");
  });

  it("settings default to watch and notify, resend off; drawn output reads as plain lines", () => {
    expect(aiUsageSettings({})).toEqual({ watchTerminals: true, notifyOnReset: true, autoRetry: false });
    expect(aiUsageSettings({ aiUsage: { watchTerminals: false, autoRetry: true } })).toEqual({ watchTerminals: false, notifyOnReset: true, autoRetry: true });
    expect(plainOutput("\x1b[1mClaude usage limit reached\x1b[0m|1800000000\r\x1b]0;t\x07next\r\n")).toBe("Claude usage limit reached|1800000000\nnext\r\n");
  });
});
