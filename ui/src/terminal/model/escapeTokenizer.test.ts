import { describe, expect, it } from "vitest";
import { EscapeTokenizer, isAlternateScreenSwitch, type Token } from "./escapeTokenizer";

const csi = (params: string, final: string, prefix = "") => ({ type: "csi", prefix, params, final });

describe("EscapeTokenizer", () => {
  const cases: { name: string; pieces: string[]; tokens: Token[][] }[] = [
    {
      name: "SGR inside text",
      pieces: ["a\x1b[31mb"],
      tokens: [
        [
          { kind: "text", text: "a" },
          { kind: "escape", text: "\x1b[31m", sequence: csi("31", "m") as never },
          { kind: "text", text: "b" },
        ],
      ],
    },
    {
      name: "private mode with prefix",
      pieces: ["\x1b[?1049h"],
      tokens: [[{ kind: "escape", text: "\x1b[?1049h", sequence: csi("1049", "h", "?") as never }]],
    },
    {
      name: "OSC ended by BEL",
      pieces: ["\x1b]0;title\x07"],
      tokens: [[{ kind: "escape", text: "\x1b]0;title\x07", sequence: { type: "osc", prefix: "", params: "0;title", final: "\x07" } }]],
    },
    {
      name: "OSC ended by ST",
      pieces: ["\x1b]0;title\x1b\\"],
      tokens: [[{ kind: "escape", text: "\x1b]0;title\x1b\\", sequence: { type: "osc", prefix: "", params: "0;title", final: "\\" } }]],
    },
    {
      name: "CSI split across pieces",
      pieces: ["\x1b[3", "1m"],
      tokens: [[{ kind: "escape", text: "\x1b[3" }], [{ kind: "escape", text: "1m", sequence: csi("31", "m") as never }]],
    },
    {
      name: "ST split across pieces",
      pieces: ["\x1b]2;x\x1b", "\\z"],
      tokens: [
        [{ kind: "escape", text: "\x1b]2;x\x1b" }],
        [
          { kind: "escape", text: "\\", sequence: { type: "osc", prefix: "", params: "2;x", final: "\\" } },
          { kind: "text", text: "z" },
        ],
      ],
    },
    {
      name: "CSI abandoned by a control",
      pieces: ["\x1b[12\n"],
      tokens: [[{ kind: "escape", text: "\x1b[12" }, { kind: "control", text: "\n" }]],
    },
    {
      name: "ESC ESC restarts",
      pieces: ["\x1b\x1b[m"],
      tokens: [[{ kind: "escape", text: "\x1b" }, { kind: "escape", text: "\x1b[m", sequence: csi("", "m") as never }]],
    },
    {
      name: "charset designation",
      pieces: ["\x1b(B"],
      tokens: [[{ kind: "escape", text: "\x1b(B", sequence: { type: "esc", prefix: "", params: "(", final: "B" } }]],
    },
    {
      name: "ESC inside a string starts a new escape",
      pieces: ["\x1bPab\x1b[1m"],
      tokens: [[{ kind: "escape", text: "\x1bPab" }, { kind: "escape", text: "\x1b[1m", sequence: csi("1", "m") as never }]],
    },
    {
      name: "DEL is a control, C1 range is text",
      pieces: ["x\x7f\u0085y"],
      tokens: [[{ kind: "text", text: "x" }, { kind: "control", text: "\x7f" }, { kind: "text", text: "\u0085y" }]],
    },
  ];

  it.each(cases)("$name", ({ pieces, tokens }) => {
    const t = new EscapeTokenizer();
    pieces.forEach((p, i) => {
      const got = t.push(p);
      expect(got).toEqual(tokens[i]);
      expect(got.map((x) => x.text).join("")).toBe(p);
    });
  });

  it("keeps 512 characters of a long OSC body but all of its text", () => {
    const t = new EscapeTokenizer();
    const body = "x".repeat(2000);
    const [tok] = t.push("\x1b]" + body + "\x07");
    expect(tok.text.length).toBe(2003);
    expect(tok.kind === "escape" && tok.sequence?.params).toBe("x".repeat(512));
  });

  it("reset returns to ground", () => {
    const t = new EscapeTokenizer();
    t.push("\x1b[3");
    t.reset();
    expect(t.push("1m")).toEqual([{ kind: "text", text: "1m" }]);
  });

  it("joins back to the input for every split of a mixed stream", () => {
    const stream = "p\x1b[1;32mok\x1b[0m\r\n\x1b]0;t\x07\x1b(B\x1bPq\x1b\\end";
    for (let cut = 0; cut <= stream.length; cut++) {
      const t = new EscapeTokenizer();
      const a = t.push(stream.slice(0, cut));
      const b = t.push(stream.slice(cut));
      expect(a.concat(b).map((x) => x.text).join("")).toBe(stream);
      const finals = a.concat(b).flatMap((x) => (x.kind === "escape" && x.sequence ? [x.sequence.final] : []));
      expect(finals).toEqual(["m", "m", "\x07", "B", "\\"]);
    }
  });
});

describe("isAlternateScreenSwitch", () => {
  it.each([
    [csi("1049", "h", "?"), true],
    [csi("1;47", "l", "?"), false],
    [csi("1047", "h", "?"), true],
    [csi("25", "h", "?"), null],
    [csi("1049", "h"), null],
  ] as const)("%o gives %s", (seq, want) => {
    expect(isAlternateScreenSwitch(seq as never)).toBe(want);
  });
});
