import { describe, expect, it } from "vitest";
import { completionsFor, formatTokens, formatUsd, parseMarkdown, wrapIndex } from "./panel";

const hosts = {
  openSessions: [{ name: "web", host: "10.0.0.5" }],
  savedHosts: [
    { name: "Web", username: "root", host: "10.0.0.5" },
    { name: "db", username: "pg", host: "db.example" },
  ],
};

describe("composer completions", () => {
  it("lists all four quick prompts for a lone slash and one for /do", () => {
    expect(completionsFor("/", hosts)?.items.map((i) => i.label)).toEqual(["/system-health", "/inspect-ports", "/docker", "/logs"]);
    const one = completionsFor("/do", hosts)!;
    expect(one.title).toBe("Quick prompts");
    expect(one.items.map((i) => i.label)).toEqual(["/docker"]);
    expect(one.items[0].apply("/do")).toBe("Show Docker version, all containers and Docker disk usage.");
    expect(completionsFor("/zzz", hosts)).toBeNull();
  });

  it("lists a host open and saved once, narrows by what follows the last @ and stops at a blank", () => {
    const all = completionsFor("check @", hosts)!;
    expect(all.title).toBe("Mention a host (text only)");
    expect(all.items.map((i) => [i.label, i.description])).toEqual([
      ["@10.0.0.5", "Open session: web"],
      ["@db.example", "Saved host: db (pg@db.example)"],
    ]);
    const narrowed = completionsFor("check @db", hosts)!;
    expect(narrowed.items.map((i) => i.label)).toEqual(["@db.example"]);
    expect(narrowed.items[0].apply("check @db")).toBe("check @db.example ");
    expect(completionsFor("check @db now", hosts)).toBeNull();
  });

  it.each([
    [0, 3, 0],
    [3, 3, 0],
    [-1, 3, 2],
  ])("moves from %i among %i to %i, wrapping", (i, n, want) => expect(wrapIndex(i, n)).toBe(want));
});

describe("light markdown", () => {
  it("reads headings, mixed lists, continuation lines, inline code, bold and IPv4", () => {
    const text = ["## Disk **usage**", "Root is `95%` full on 10.1.2.3.", "", "- first", "  goes on", "- **second**", "1. one", "2) two", "", "done"].join("\n");
    expect(parseMarkdown(text)).toEqual([
      { kind: "heading", inline: [{ kind: "text", text: "Disk usage" }] },
      {
        kind: "paragraph",
        lines: [
          [
            { kind: "text", text: "Root is " },
            { kind: "code", text: "95%" },
            { kind: "text", text: " full on " },
            { kind: "ip", text: "10.1.2.3" },
            { kind: "text", text: "." },
          ],
        ],
      },
      { kind: "list", ordered: false, items: [[[{ kind: "text", text: "first" }], [{ kind: "text", text: "goes on" }]], [[{ kind: "bold", text: "second" }]]] },
      { kind: "list", ordered: true, items: [[[{ kind: "text", text: "one" }]], [[{ kind: "text", text: "two" }]]] },
      { kind: "paragraph", lines: [[{ kind: "text", text: "done" }]] },
    ]);
  });
});

describe("formats", () => {
  it.each([
    [999, "999"],
    [1_000, "1.0k"],
    [12_345, "12.3k"],
    [2_500_000, "2.5M"],
  ])("%i tokens read %s", (n, want) => expect(formatTokens(n)).toBe(want));
  it.each([
    [0, "$0"],
    [0.004, "<$0.01"],
    [1.234, "$1.23"],
  ])("$%f reads %s", (n, want) => expect(formatUsd(n)).toBe(want));
});
