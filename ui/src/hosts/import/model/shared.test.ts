// @vitest-environment node
import { describe, expect, it } from "vitest";
import { firstText, importGroupPath, importPort, importTags, parseImportAddress, withoutBom } from "./shared";

describe("import address", () => {
  it.each([
    ["admin@[2001:db8::1]:2222", { user: "admin", host: "2001:db8::1", port: 2222 }],
    ["2001:db8::1", { host: "2001:db8::1" }],
    ["db:70000", { host: "db" }],
    ["db:0", { host: "db" }],
    ["@db", { host: "@db" }],
    ["  a@b@c:22 ", { user: "a@b", host: "c", port: 22 }],
    ["[fe80::1]", { host: "fe80::1" }],
    ["[fe80::1]:x", { host: "[fe80::1]:x" }],
    ["host:ssh", { host: "host:ssh" }],
    ["", { host: "" }],
  ])("%s", (text, want) => {
    expect(parseImportAddress(text)).toEqual(want);
  });
});

describe("import rules", () => {
  it.each([
    [2222, 22, 2222],
    [" 2200 ", 22, 2200],
    ["22.5", 23, 23],
    [0, 22, 22],
    [65536, 22, 22],
    ["0x16", 22, 22],
    ["", 23, 23],
    [null, 7, 7],
    [true, 22, 22],
  ])("port %j with fallback %d", (value, fallback, want) => {
    expect(importPort(value, fallback)).toBe(want);
  });

  it("tags, group paths, first texts and the byte-order mark", () => {
    expect(importTags(" a; b ,a,,c ")).toEqual(["a", "b", "c"]);
    expect(importTags([" x", "x", 3, "y"])).toEqual(["x", "y"]);
    expect(importTags(undefined)).toEqual([]);
    expect(importGroupPath(" Prod \\ EU // web ")).toBe("Prod/EU/web");
    expect(importGroupPath(" / \\ ")).toBeUndefined();
    expect(firstText(undefined, "  ", 12, "x")).toBe("12");
    expect(firstText(Number.NaN, { a: 1 }, " y ")).toBe("y");
    expect(firstText(null)).toBe("");
    expect(withoutBom("\uFEFF\uFEFFx")).toBe("\uFEFFx");
  });
});
