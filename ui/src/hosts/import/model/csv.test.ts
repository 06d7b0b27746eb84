// @vitest-environment node
import { describe, expect, it } from "vitest";
import { csvHasColumnNames, csvRowsToBatch, detectCsvRoles, readCsvRows } from "./csv";

describe("CSV rows", () => {
  it.each([
    ['a,"b,""c""",d', [["a", 'b,"c"', "d"]]],
    ['h;p\n"x\ny";2', [["h", "p"], ["x\ny", "2"]]],
    ["a\tb,c\n", [["a\tb", "c"]]],
    ["a;b,c;d", [["a", "b,c", "d"]]],
    ["a\tb\tc;d", [["a", "b", "c;d"]]],
    ["x\r\n\r\n , \r\ny", [["x"], ["y"]]],
    ['ab"c,d', [['ab"c', "d"]]],
    ['"ab"cd,e', [["abcd", "e"]]],
    ["a,b\rc,d", [["a", "b"], ["c", "d"]]],
    ["\uFEFFname,host", [["name", "host"]]],
    ['"open', [["open"]]],
    ["a,\n", [["a", ""]]],
    ["", []],
  ])("%j", (text, rows) => {
    expect(readCsvRows(text)).toEqual(rows);
  });
});

describe("CSV columns and rows to hosts", () => {
  it("takes roles from the names row", () => {
    expect(detectCsvRoles(["Hostname", "Host", "NAME", " ssh_keyfile ", "Tags", "Labels", "type", "x", "Key File"])).toEqual([
      "host", "ignore", "name", "keyPath", "tags", "ignore", "protocol", "ignore", "ignore",
    ]);
    expect(csvHasColumnNames(["Name", "x"])).toBe(true);
    expect(csvHasColumnNames(["10.0.0.1", "22"])).toBe(false);
  });

  it("builds a batch with its skip reasons", () => {
    const rows = readCsvRows(
      [
        "Name,Host,Port,User,Group,Tags,Protocol,Password,Key",
        'web,deploy@web.example:2200,,,"Prod\\ EU/","a;b,a",SSH2,pw,~/.ssh/k',
        ",[::1]:2222,,,,,,,",
        "tn,tn.example,,,,,telnet,,/k",
        "desk,rdp.example,,,,,RDP,,",
        "nohost,,,,,,,,",
        ",,22,,,,,,",
        "p,p.example,0,root,,,,,",
      ].join("\n"),
    );
    const roles = detectCsvRoles(rows[0]);
    expect(csvRowsToBatch(rows, roles, true)).toEqual({
      candidates: [
        { key: "csv-2", name: "web", group: "Prod/EU", host: "web.example", port: 2200, username: "deploy", protocol: "ssh", password: "pw", keyPath: "~/.ssh/k", tags: ["a", "b"] },
        { key: "csv-3", name: "::1", host: "::1", port: 2222, username: "", protocol: "ssh", tags: [] },
        { key: "csv-4", name: "tn", host: "tn.example", port: 23, username: "", protocol: "telnet", keyPath: "/k", tags: [] },
        { key: "csv-8", name: "p", host: "p.example", port: 22, username: "root", protocol: "ssh", tags: [] },
      ],
      skipped: [
        { name: "desk", reason: "RDP connections aren't supported" },
        { name: "nohost", reason: "No host name or IP address" },
        { name: "Row 7", reason: "No host name or IP address" },
      ],
      warnings: [],
    });
    const bare = csvRowsToBatch([["a.example", "x"]], ["host", "ignore"], false);
    expect(bare.candidates.map((c) => [c.key, c.name])).toEqual([["csv-1", "a.example"]]);
    expect(csvRowsToBatch(rows, ["name"], true)).toEqual({
      candidates: [],
      skipped: [],
      warnings: ["Choose the column that holds the host name or IP address."],
    });
  });
});
