import { describe, expect, it } from "vitest";
import { isAbsolutePath, isInsideFolder, normalizePathKey, sliceLines } from "./paths";

describe("paths an agent may touch without asking", () => {
  it.each([
    ["C:\\Users\\Me\\proj", "c:/users/me/PROJ/src/a.ts", true],
    ["C:\\Users\\Me\\proj", "C:\\Users\\Me\\proj", true],
    ["C:\\Users\\Me\\proj", "D:\\Users\\Me\\proj\\a", false],
    ["/home/me/proj", "/home/me/project/x", false],
    ["/home/me/proj", "/home/me/proj/src/a.ts", true],
    ["/home/me/proj", "/home/me/proj", true],
    ["/home/me/proj", "/home/me/proj/./src//a.ts", true],
    ["/home/me/proj", "/home/me/proj/../x", false],
    ["/home/me/proj", "/home/me/proj/src/../../proj/a", true],
    ["/home/me/proj", "/home/me/PROJ/a", false],
    ["/home/me/proj", "/home/me/proj/a\0b", false],
    ["/home/me/proj", "src/a.ts", false],
    ["/home/me/proj/", "/home/me/proj/a", true],
    ["/", "/etc/hostname", true],
    ["/home/me/proj", "/../../home/me/proj/a", true],
  ])("inside %s: %j is %s", (folder, path, inside) => {
    expect(isInsideFolder(folder, path)).toBe(inside);
  });

  it.each([
    ["/a/b/../c", "/a/c"],
    ["C:\\A\\.\\B", "c:/a/b"],
    ["c:/", "c:/"],
    ["/", "/"],
    ["", null],
    ["a/b", null],
    ["C:relative", null],
    ["/x\0", null],
  ])("keys %j as %j", (p, key) => {
    expect(normalizePathKey(p)).toBe(key);
  });

  it("takes / and drive roots as absolute, nothing else", () => {
    expect([isAbsolutePath("/x"), isAbsolutePath("C:\\x"), isAbsolutePath("d:/x"), isAbsolutePath("x"), isAbsolutePath(3), isAbsolutePath("\\\\srv\\x")]).toEqual([
      true, true, true, false, false, false,
    ]);
  });
});

describe("the lines an agent asked for", () => {
  const five = "1\n2\n3\n4\n5";
  it.each([
    [3, 2, "3\n4"],
    [0, 0, five],
    [undefined, undefined, five],
    [null, null, five],
    [4, undefined, "4\n5"],
    [undefined, 2, "1\n2"],
    [9, 2, ""],
    [5, 10, "5"],
    [-3, 1, "1"],
  ])("line %j, limit %j", (line, limit, out) => {
    expect(sliceLines(five, line, limit)).toBe(out);
  });
});
