// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../model/normalise";
import { csvCell, exportFileName, hostsCsv, hostsJson } from "./exportHosts";

describe("CSV export", () => {
  it.each([
    ["=cmd", "'=cmd"],
    ["+1", "'+1"],
    ["-x", "'-x"],
    ["@home", "'@home"],
    ["\tx", "'\tx"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["=a,b", `"'=a,b"`],
    ["plain", "plain"],
  ])("%j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it("writes the header and CRLF rows, the last one included", () => {
    const h: SavedHost = { id: "1", name: "=cmd", group: " a,b ", host: "h", port: 0, username: "u", tags: ["x", "y"], privateKeyPath: "/k", password: "pw" };
    expect(hostsCsv([h])).toBe('Name,Group,Host,Port,Username,Protocol,Tags,Key file\r\n\'=cmd,"a,b",h,22,u,ssh,"x, y",/k\r\n');
  });
});

describe("JSON export", () => {
  it("holds the members, never a secret", () => {
    const h = { id: "1", name: "web", group: "Ops", host: "w", port: 2200, username: "d", authType: "password", password: "pw", privateKey: "K", privateKeyPassphrase: "P", tags: [], defaultDirectory: "", color: "#fff" } as SavedHost;
    const text = hostsJson([h, { id: "2", host: "x", group: "Default" }], new Date(Date.UTC(2026, 0, 2, 3, 4, 5)));
    expect(text.endsWith("}\n")).toBe(true);
    expect(JSON.parse(text)).toEqual({
      format: "quenvel-hosts",
      version: 1,
      exportedAt: "2026-01-02T03:04:05.000Z",
      groups: ["Ops"],
      hosts: [
        { name: "web", group: "Ops", host: "w", port: 2200, username: "d", protocol: "ssh", authType: "password", tags: [], color: "#fff" },
        { name: "", host: "x", port: 22, username: "", protocol: "ssh", authType: "", tags: [] },
      ],
    });
  });
});

describe("export file name", () => {
  const day = new Date(2026, 4, 7, 23, 30);
  it.each([
    ["json", undefined, "quenvel-hosts-2026-05-07.json"],
    ["csv", "Prod / EU", "quenvel-hosts-Prod_EU-2026-05-07.csv"],
    ["json", "Łódź_a-b.c", "quenvel-hosts-Łódź_a-b_c-2026-05-07.json"],
  ] as const)("%s %s", (format, group, name) => {
    expect(exportFileName(format, group, day)).toBe(name);
  });
});
