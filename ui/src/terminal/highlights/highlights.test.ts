import { describe, expect, it, vi } from "vitest";
import { compileRules, EXAMPLE_RULES, rulesOf, sgrPrefix, validateRule, type HighlightRule } from "./rules";
import { Highlighter } from "./highlighter";
import { ALERT_EVERY_MS, TriggerWatcher, typedTextOf, TYPE_EVERY_MS } from "./triggers";

const ON = { services: { "highlights-triggers": true } };
const rule = (id: string, pattern: string, extra: Partial<HighlightRule> = {}): HighlightRule => ({
  id,
  pattern,
  regex: false,
  caseSensitive: false,
  enabled: true,
  style: { color: "#ff0000" },
  ...extra,
});
const compiled = (...rules: HighlightRule[]) => compileRules({ ...ON, highlights: { rules } }).rules;
const RED = "\x1b[38;2;255;0;0m";
const BLUE = "\x1b[38;2;0;0;255m";

describe("rules", () => {
  it.each([
    [{ pattern: "", regex: false }, "Enter some text to match"],
    [{ pattern: "x*", regex: true }, "This pattern matches empty text"],
    [{ pattern: "(a", regex: true }, "/(a/gi: Unterminated group"],
  ])("refuses %j", (r, message) => {
    expect(validateRule({ caseSensitive: false, ...r })).toEqual({ ok: false, message });
  });

  it("matches a literal pattern literally", () => {
    const v = validateRule({ pattern: "a.b", regex: false, caseSensitive: false });
    expect(v.ok && ["a.b", "axb"].map((t) => v.expression.test(t) && ((v.expression.lastIndex = 0), true))).toEqual([true, false]);
  });

  it.each([
    [{ bold: true, underline: true, color: " #0a0B0c ", background: "102030" }, "\x1b[1;4;38;2;10;11;12;48;2;16;32;48m"],
    [{ color: "red" }, ""],
    [undefined, ""],
  ])("writes the SGR prefix of %j", (style, want) => expect(sgrPrefix(style)).toBe(want));

  it("uses the examples only without a record, and nothing while the service is off", () => {
    expect(rulesOf({})).toBe(EXAMPLE_RULES);
    expect(rulesOf({ highlights: { rules: [] } })).toEqual([]);
    const settings = { highlights: { rules: [rule("a", "x")] } };
    expect(compileRules(settings).rules).toEqual([]);
    expect(compileRules({ ...settings, ...ON }).colours).toBe(true);
  });
});

describe("highlighter", () => {
  it("wraps matches, first start then rule order winning overlaps", () => {
    const h = new Highlighter(false);
    const rules = compiled(rule("a", "abc"), rule("b", "bcd", { style: { color: "#0000ff" } }), rule("c", "ab", { style: { color: "#0000ff" } }));
    expect(h.transform("xabcd bcd", rules)).toBe(`x${RED}abc\x1b[0md ${BLUE}bcd\x1b[0m`);
  });

  it("restores the program's colours after a match and leaves the alternate screen alone", () => {
    const h = new Highlighter(false);
    const rules = compiled(rule("a", "err"));
    expect(h.transform("\x1b[32mok err more", rules)).toBe(`\x1b[32mok ${RED}err\x1b[0m\x1b[32m more`);
    expect(h.transform("\x1b[0;1m err", rules)).toBe(`\x1b[0;1m ${RED}err\x1b[0m\x1b[0;1m`);
    expect(h.transform("\x1b[?1049h err \x1b[?1049l err", rules)).toBe(`\x1b[?1049h err \x1b[?1049l ${RED}err\x1b[0m\x1b[0;1m`);
  });

  it("never searches across an escape sequence split between chunks", () => {
    const h = new Highlighter(false);
    const rules = compiled(rule("a", "mx"));
    expect(h.transform("\x1b[3", rules) + h.transform("1mx", rules)).toBe("\x1b[31mx");
  });
});

describe("triggers", () => {
  const setup = (r: HighlightRule) => {
    let now = 0;
    const actions = { now: () => now, chime: vi.fn(), notify: vi.fn(), type: vi.fn(), title: () => "Match in box" };
    const w = new TriggerWatcher(actions);
    return { w, actions, rules: compiled(r), tick: (ms: number) => (now += ms) };
  };

  it("fires once per line, at chunk ends, with alerts and typing rate limited", () => {
    const { w, actions, rules, tick } = setup(rule("p", "password:", { style: {}, actions: { notify: true, sound: true, sendText: "yes\\n" } }));
    w.feed("Password:", rules);
    w.feed(" password:", rules);
    expect(actions.notify).toHaveBeenCalledTimes(1);
    expect(actions.notify).toHaveBeenCalledWith("Match in box", "password:", "quenvel-trigger-p");
    expect(actions.type).toHaveBeenCalledWith("yes\r");
    tick(TYPE_EVERY_MS);
    w.feed("\npassword:", rules);
    expect([actions.chime.mock.calls.length, actions.type.mock.calls.length]).toEqual([1, 2]);
    tick(ALERT_EVERY_MS - TYPE_EVERY_MS);
    w.feed("\r\npassword:", rules);
    expect([actions.chime.mock.calls.length, actions.type.mock.calls.length]).toEqual([2, 2]);
  });

  it.each([
    ["yes\\n", "yes\r"],
    ["a\\tb\nc", "a\tb\rc"],
  ])("types %j as %j", (written, sent) => expect(typedTextOf(written)).toBe(sent));
});
