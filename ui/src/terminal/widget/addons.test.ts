import { describe, expect, it } from "vitest";
import { resultText, searchQuery } from "./search";
import { completionBody, CHIME_TONES } from "./chime";
import { imageAddonOptions, imageMemoryMb } from "./images";
import { isOpenClick, linkTooltip } from "./webLinks";

const plain = { caseSensitive: false, regex: false, wholeWord: false };

describe("search terms", () => {
  it.each([
    ["plain text is searched as it is", "a.b", plain, { term: "a.b", regex: false }],
    ["whole word escapes the term and puts it between non-word characters", "a.b", { ...plain, wholeWord: true },
      { term: "(?<![A-Za-z0-9_])(?:a\\.b)(?![A-Za-z0-9_])", regex: true }],
    ["whole word keeps a regular expression as written", "a+", { ...plain, wholeWord: true, regex: true },
      { term: "(?<![A-Za-z0-9_])(?:a+)(?![A-Za-z0-9_])", regex: true }],
    ["a pattern that does not compile", "(a", { ...plain, regex: true }, null],
  ])("%s", (_, q, o, want) => {
    expect(searchQuery(q, o)).toEqual(want);
  });

  it("matches only whole words", () => {
    const q = searchQuery("a.b", { ...plain, wholeWord: true })!;
    const re = new RegExp(q.term);
    expect(re.test("x a.b y")).toBe(true);
    expect(re.test("xa.b")).toBe(false);
    expect(re.test("a.b_")).toBe(false);
    expect(re.test("axb")).toBe(false);
  });

  it.each([
    [null, "none", false, "No results"],
    [{ index: 2, count: 5 }, "found", false, "3 of 5"],
    [{ index: -1, count: 2000 }, "found", false, "2000+ results"],
    [null, "invalid", true, "Invalid pattern"],
    [null, "failed", false, "Search failed"],
    [null, "failed", true, "Invalid pattern"],
  ] as const)("counter for %j (%s) reads %j", (r, outcome, regex, want) => {
    expect(resultText(r, outcome, regex)).toBe(want);
  });
});

describe("completion chime and notification", () => {
  it("names the command, or says a long-running task finished", () => {
    expect(completionBody("make all", "build box")).toBe('"make all" completed in build box');
    expect(completionBody(null, "build box")).toBe("Long-running task completed in build box");
  });

  it("plays two tones that fade out", () => {
    expect(CHIME_TONES.map((t) => [t.frequency, t.start, t.gain, t.end])).toEqual([
      [587.33, 0, 0.15, 0.35],
      [880, 0.12, 0.18, 0.6],
    ]);
  });
});

describe("inline images", () => {
  it.each([
    [undefined, 64],
    [{ imageMemoryMb: 2 }, 8],
    [{ imageMemoryMb: 127.6 }, 128],
    [{ imageMemoryMb: 1e6 }, 256],
    [{ imageMemoryMb: "32" }, 64],
  ])("memory setting %j gives %i MB", (v, want) => {
    expect(imageMemoryMb(v)).toBe(want);
    expect(imageAddonOptions(want).storageLimit).toBe(want);
  });
});

describe("link keys", () => {
  it("opens links with Cmd on macOS and Ctrl elsewhere", () => {
    expect(linkTooltip(false)).toBe("Ctrl+click to open");
    expect(linkTooltip(true)).toBe("Cmd+click to open");
    expect(isOpenClick({ ctrlKey: true, metaKey: false }, false)).toBe(true);
    expect(isOpenClick({ ctrlKey: true, metaKey: false }, true)).toBe(false);
  });
});
