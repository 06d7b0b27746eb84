// @vitest-environment node
import { describe, expect, it } from "vitest";
import { parseStatusMessage } from "./statusMessage";

const hex = (s: string) => Buffer.from(s, "utf8").toString("hex");

describe("parseStatusMessage", () => {
  it.each([
    ["quenvel-agent;1;claude;approval", { agent: "claude", event: "approval", status: "needs-approval" }],
    ["quenvel-agent;1;codex;stop;sid=a:b-1;cwd=" + hex("/home/u/p"), { agent: "codex", event: "stop", status: "done", agentSessionId: "a:b-1", cwd: "/home/u/p" }],
    ["quenvel-agent;1;gemini;tool;sid=bad id;sid=good;sid=later", { agent: "gemini", event: "tool", status: "working", agentSessionId: "good" }],
    ["quenvel-agent;1;opencode;limit;cwd=" + hex("relative/dir") + ";sid=x", { agent: "opencode", event: "limit", status: "rate-limited", agentSessionId: "x" }],
    ["quenvel-agent;1;claude;idle;cwd=2f6", { agent: "claude", event: "idle", status: "idle" }],
    ["quenvel-agent;1;claude;input;cwd=" + hex("/a\u0001\u009fb"), { agent: "claude", event: "input", status: "needs-input", cwd: "/ab" }],
    ["quenvel-agent;1;claude", null],
    ["quenvel-agent;1;claude;idle" + ";x".repeat(9), null],
    ["quenvel-agent;1;claude;idle" + ";x".repeat(8), { agent: "claude", event: "idle", status: "idle" }],
    ["quenvel-agent;2;claude;idle", null],
    ["quenvel-agent;1;aider;idle", null],
    ["quenvel-agent;1;claude;sleep", null],
    ["quenvel-agent;1;claude;idle;" + "x".repeat(4097 - 28), null],
  ])("%s", (payload, want) => {
    expect(parseStatusMessage(payload)).toEqual(want);
  });
});
