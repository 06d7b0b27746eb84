// @vitest-environment node
import { describe, expect, it } from "vitest";
import { detectUsageLimit, parseReset } from "./usageLimit";

const at = (mo: number, d: number, h: number, mi = 0) => new Date(2026, mo - 1, d, h, mi).getTime();
const NOW = at(6, 10, 14);

describe("parseReset", () => {
  it.each([
    ["3pm", NOW, at(6, 10, 15)],
    ["3pm", at(6, 10, 16), at(6, 11, 15)],
    ["3pm tomorrow", NOW, at(6, 11, 15)],
    ["at 12am", NOW, at(6, 11, 0)],
    ["at 12pm", NOW, at(6, 11, 12)],
    ["resets 5 at 16:30", NOW, at(6, 10, 16, 30)],
    ["in 2h 30m", NOW, NOW + 9_000_000],
    ["try again in 45 seconds", NOW, NOW + 45_000],
    ["in 1 day 500ms", NOW, NOW + 86_400_500],
    ["Jun 3 at 9am", NOW, new Date(2027, 5, 3, 9).getTime()],
    ["June 9, 3pm", NOW, at(6, 9, 15)],
    ["2026-06-11T08:00:00Z", NOW, Date.UTC(2026, 5, 11, 8)],
    ["2026-06-11T10:00+02:00", NOW, Date.UTC(2026, 5, 11, 8)],
    ["2026-06-11T10:00:30.500-0130", NOW, Date.UTC(2026, 5, 11, 11, 30, 30, 500)],
    ["| 1781175600", NOW, 1_781_175_600_000],
    ["25:00", NOW, null],
    ["soon", NOW, null],
  ])("%s", (text, now, want) => {
    expect(parseReset(text, now)).toBe(want);
  });
});

describe("detectUsageLimit", () => {
  it.each([
    ["Claude usage limit reached. Your limit will reset at 3pm (Europe/Berlin)", NOW, "Claude Code", at(6, 10, 15)],
    ["Claude usage limit reached. Your limit will reset at 3pm (Europe/Berlin)", at(6, 10, 16), "Claude Code", at(6, 11, 15)],
    ["Claude AI usage limit reached|1781175600", NOW, "Claude Code", 1_781_175_600_000],
    ["■ You’ve hit your usage limit. Try again in 2h 30m.", NOW, "Codex", NOW + 9_000_000],
    ["old: 5-hour limit reached ∙ resets 1pm\nnew: RESOURCE_EXHAUSTED", NOW, "Gemini CLI", null],
  ])("%s", (text, now, agent, resetAt) => {
    const u = detectUsageLimit(text, now)!;
    expect([u.agent, u.resetAt]).toEqual([agent, resetAt]);
  });

  it("keeps the message without the seconds and trailing separators, at most 200 characters", () => {
    expect(detectUsageLimit("Claude AI usage limit reached | 1781175600 · ", NOW)!.message).toBe("Claude AI usage limit reached");
    expect(detectUsageLimit("weekly limit reached " + "x".repeat(300), NOW)!.message).toHaveLength(200);
    expect(detectUsageLimit("all good", NOW)).toBeNull();
  });
});
