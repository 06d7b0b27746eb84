import { describe, expect, it } from "vitest";
import { crossSessionList, crossSessionNote, fenceTarget, type CrossSessionSource } from "./crossSession";

type S = CrossSessionSource;
const sessions: Record<string, S> = {
  loose: { label: "local terminal (bash)", shell: "posix", name: "bash" },
  web: { label: "ops@web", shell: "posix", name: "web", cwd: "/srv/app" },
  db1: { label: "ops@db", shell: "posix", name: "primary" },
  db2: { label: "ops@db", shell: "posix", name: "ops@db", status: "reconnecting" },
  ps: { label: "local terminal (pwsh)", shell: "powershell", name: "pwsh" },
};
const workspaces = [{ sessionIds: ["web", "db1"] }, { sessionIds: ["db1", "db2", "gone"] }, { sessionIds: ["ps"] }];
const list = crossSessionList(workspaces, sessions, "db1", (s) => s);

describe("the cross-session list", () => {
  it("holds every workspace's sessions once, in order, then the rest, with shared labels told apart", () => {
    expect(list.map((e) => [e.alias, e.sessionId, e.label, e.active])).toEqual([
      ["s1", "web", "ops@web", false],
      ["s2", "db1", "primary · ops@db", true],
      ["s3", "db2", "s3 · ops@db", false],
      ["s4", "ps", "local terminal (pwsh)", false],
      ["s5", "loose", "local terminal (bash)", false],
    ]);
  });

  it("describes each session to the model, one line each", () => {
    const lines = crossSessionNote(list).split("\n");
    expect(lines.slice(0, 7)).toEqual([
      "The user has several terminal sessions open in Quenvel:",
      '- s1: ops@web, shell posix, tab "web", cwd /srv/app',
      '- s2: primary · ops@db, shell posix, tab "primary", ACTIVE',
      '- s3: s3 · ops@db, shell posix, tab "ops@db", reconnecting',
      '- s4: local terminal (pwsh), shell powershell, tab "pwsh"',
      '- s5: local terminal (bash), shell posix, tab "bash"',
      "",
    ]);
    expect(lines).toContain("```bash target=s2");
  });
});

describe("fence targets", () => {
  const fallback = { sessionId: "x", label: "x", shell: "posix" as const };
  it.each<[string, string | undefined, string]>([
    ["an alias after @ in capitals", "@S3", "db2"],
    ["a quoted alias", '"s4"', "ps"],
    ["a session id", "web", "web"],
    ["a label", "Local Terminal (bash)", "loose"],
    ["a name", "primary", "db1"],
    ["an unknown one falls back to the active entry", "s9", "db1"],
    ["no target", undefined, "db1"],
  ])("%s", (_name, raw, id) => {
    expect(fenceTarget(raw, list, fallback)?.sessionId).toBe(id);
  });

  it("keeps the entry's label and shell, and falls back to the turn's target without an active entry", () => {
    expect(fenceTarget("s4", list, null)).toEqual({ sessionId: "ps", label: "local terminal (pwsh)", shell: "powershell" });
    const none = list.map((e) => ({ ...e, active: false }));
    expect(fenceTarget("nope", none, fallback)).toBe(fallback);
  });
});
