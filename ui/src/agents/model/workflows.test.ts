import { describe, expect, it } from "vitest";
import { readKeyValues, workflowErrorLine } from "./workflows";

const result = (stdout: string, stderr: string, code: number | null = 1) => ({ code, stdout, stderr, truncated: false });

describe("workflowErrorLine", () => {
  it.each([
    ["a marked line wins over later ones", result("", "warning: x\n  fatal: not a git repository  \nlast"), "fatal: not a git repository"],
    ["any case of error:", result("", "one\nERROR: Bad thing\ntwo"), "ERROR: Bad thing"],
    ["the first marked line", result("", "error: first\nfatal: second"), "error: first"],
    ["else the last error line", result("out", "first\nsecond\n\n  \n"), "second"],
    ["else the last output line", result("a\n b \n\n", " \n"), "b"],
    ["else the exit status", result("", "", 4), "The command failed (exit status 4)"],
    ["or that none came", result("\n", "  ", null), "The command failed (exit status unknown)"],
    ["a marker only at the start", result("", "not fatal: here\nlast"), "last"],
  ])("%s", (_name, r, want) => {
    expect(workflowErrorLine(r)).toBe(want);
  });
});

describe("readKeyValues", () => {
  it.each([
    ["BRANCH=main\nDIRTY=1\n", { BRANCH: "main", DIRTY: "1" }],
    ["  HEAD_SHA=abc  \r\n", { HEAD_SHA: "abc" }],
    ["A=1\nA=2", { A: "2" }],
    ["URL=https://x/?a=b", { URL: "https://x/?a=b" }],
    ["EMPTY=", { EMPTY: "" }],
    ["lower=1\nMixed_Case=2\nNUM1=3\n=4\nNO VALUE\n@@SECTION", {}],
  ])("%j", (text, want) => {
    expect(readKeyValues(text)).toEqual(want);
  });
});
