import { describe, expect, it } from "vitest";
import { planWebgl, WEBGL_CONTEXT_BUDGET, type GpuCandidate } from "./webglBudget";
import { noticeText } from "../model/notice";

const term = (id: string, p: Partial<GpuCandidate> = {}): GpuCandidate => ({
  id,
  opened: true,
  hasRenderer: false,
  visible: true,
  shownAt: 0,
  losses: 0,
  ...p,
});

describe("WebGL budget", () => {
  const holders = (n: number, p: Partial<GpuCandidate> = {}) =>
    Array.from({ length: n }, (_, i) => term("h" + i, { hasRenderer: true, shownAt: i, ...p }));

  it.each([
    ["room left", term("a"), holders(WEBGL_CONTEXT_BUDGET - 1), false, { load: true }],
    ["budget full of visible holders", term("a"), holders(WEBGL_CONTEXT_BUDGET), false, { load: false }],
    ["already holding one", term("a", { hasRenderer: true }), [], false, { load: false }],
    ["not opened", term("a", { opened: false }), [], false, { load: false }],
    ["WebGL failed in this page", term("a"), [], true, { load: false }],
    ["lost its context three times", term("a", { losses: 3 }), [], false, { load: false }],
  ] as const)("%s", (_n, who, others, failed, want) => {
    expect(planWebgl(who, [...others, who], failed)).toEqual(want);
  });

  it("takes the renderer from the hidden holder shown longest ago", () => {
    const all = holders(WEBGL_CONTEXT_BUDGET);
    all[3].visible = false;
    all[7].visible = false;
    all[3].shownAt = 50;
    all[7].shownAt = 20;
    const who = term("a");
    expect(planWebgl(who, [...all, who], false)).toEqual({ load: true, evict: "h7" });
  });
});

describe("local notices", () => {
  it.each([
    ["info", "a\nb", "\r\n\x1b[2m[quenvel] a\r\nb\x1b[0m\r\n"],
    ["error", "failed", "\r\n\x1b[31m[quenvel] failed\x1b[0m\r\n"],
  ] as const)("%s", (tone, text, want) => {
    expect(noticeText(text, tone)).toBe(want);
  });
});
