// @vitest-environment node
import { describe, expect, it } from "vitest";
import { firstLine, hostLabel, needsYouByHost, needsYouCount, type AgentRecord } from "./records";

describe("records", () => {
  it.each([
    [{ name: "web", customName: "Prod", host: "h", username: "u", protocol: "ssh" }, "Prod"],
    [{ name: "web", host: "h", username: "u", protocol: "ssh" }, "u@h"],
    [{ name: "~/app", isLocalFolder: true, host: "h", username: "u" }, "~/app"],
    [{ name: "router", protocol: "telnet", host: "h" }, "router"],
    [{ name: "Local" }, "Local"],
  ])("host label of %o", (s, want) => {
    expect(hostLabel(s)).toBe(want);
  });

  it("counts the agents that need the user, in all and per saved host", () => {
    const r = (sessionId: string, status: AgentRecord["status"], hostSessionId?: string) => ({ sessionId, status, hostSessionId }) as AgentRecord;
    const records = [r("a", "needs-approval"), r("b", "error"), r("c", "working"), r("d", "rate-limited", "a"), r("e", "needs-input")];
    const hosts: Record<string, string> = { a: "h1", b: "h2", c: "h1" };
    expect(needsYouCount(records)).toBe(4);
    expect(needsYouByHost(records, (id) => hosts[id])).toEqual({ h1: 2, h2: 1 });
  });

  it("cuts a first line to 120 characters, the last being an ellipsis", () => {
    expect(firstLine("a".repeat(121) + "\nb")).toBe("a".repeat(119) + "…");
    expect(firstLine("a".repeat(120))).toBe("a".repeat(120));
  });
});
