// @vitest-environment node
import { describe, expect, it } from "vitest";
import { type FolderTexts, planApply, planPaths, planRemove, planResult, planSubtitle, planSummary, planTitle, serverWarning } from "./harnessPlan";
import { type HarnessPackage, validateManifest } from "./manifest";
import { readRecord, writeRecord } from "./record";

const AT = "2026-12-17T10:00:00.000Z";
const SETTINGS = JSON.stringify({ permissions: { allow: ["Bash(npm test)"], deny: ["Read(.env)"] }, hooks: { PostToolUse: [{ matcher: "Edit", hooks: [{ type: "command", command: "npm run lint" }] }] }, env: { CI: "1" } }, null, 2) + "\n";

function pkg(version = "1.0.0", files: Record<string, [string, string]> = {}, kind: "project" | "server" = "project"): HarnessPackage {
  const all: Record<string, [string, string]> = {
    "AGENTS.md": ["managed-block", "Use npm test.\n"],
    ".claude/settings.json": ["merge-json", SETTINGS],
    ".claude/commands/check.md": ["create", "Run the checks.\n"],
    "scripts/agent-check.sh": ["managed-file", "#!/bin/sh\nnpm test\n"],
    ...files,
  };
  const entries = Object.entries(all).filter(([, v]) => v[0] !== "");
  const manifest = validateManifest({ id: "web", name: "Web", version, description: "d", kind, files: entries.map(([path, [mode]]) => ({ path, mode })) });
  return { manifest, readme: "", files: Object.fromEntries(entries.map(([p, [, t]]) => [p, t])), source: "bundled" };
}

const texts = (o: Record<string, string | null> = {}): FolderTexts => new Map(Object.entries(o));
// The folder after a plan's writes.
function written(before: Record<string, string | null>, plan: ReturnType<typeof planApply>): Record<string, string | null> {
  const out = { ...before };
  for (const c of plan.changes) if (!c.error && (c.action === "create" || c.action === "update" || c.action === "delete")) out[c.path] = c.after;
  out[".quenvel/harness.json"] = plan.record ? writeRecord(plan.record) : null;
  return out;
}
const recordOf = (folder: Record<string, string | null>) => readRecord(folder[".quenvel/harness.json"] ?? null);

describe("apply plans", () => {
  it("applies to an empty folder, with every callout and the texts of the preview", () => {
    const plan = planApply(pkg(), texts(), null, AT);
    expect(plan.kind).toBe("apply");
    expect(plan.changes.map((c) => [c.path, c.action])).toEqual([
      ["AGENTS.md", "create"],
      [".claude/settings.json", "create"],
      [".claude/commands/check.md", "create"],
      ["scripts/agent-check.sh", "create"],
    ]);
    expect(plan.callouts.map((c) => [c.kind, c.value])).toEqual([
      ["allow", "Bash(npm test)"],
      ["deny", "Read(.env)"],
      ["hook", "npm run lint"],
      ["env", "CI=1"],
      ["runbook", "/check"],
      ["script", "scripts/agent-check.sh"],
    ]);
    expect(plan.record?.harnesses[0]).toMatchObject({ id: "web", version: "1.0.0", appliedAt: AT });
    expect(planTitle(plan)).toBe("Apply Web");
    expect(planSubtitle(plan, "~/app")).toBe("1.0.0 in ~/app");
    expect(planSummary(plan)).toBe("4 files change. Nothing is written until you confirm.");
    expect(planResult(plan)).toBe("Applied Web: 4 files changed.");
    expect(serverWarning(plan)).toBeNull();
  });

  it("adds only missing entries to an existing settings file and lists only those", () => {
    const user = JSON.stringify({ permissions: { allow: ["Bash(npm test)", "Bash(ls)"] } }, null, "\t") + "\n";
    const plan = planApply(pkg(), texts({ ".claude/settings.json": user }), null, AT);
    const c = plan.changes.find((x) => x.path === ".claude/settings.json");
    expect(c?.action).toBe("update");
    expect(JSON.parse(c?.after ?? "").permissions.allow).toEqual(["Bash(npm test)", "Bash(ls)"]);
    expect(c?.after).toContain('\n\t"permissions"');
    expect(plan.callouts.filter((x) => x.file === ".claude/settings.json").map((x) => x.value)).toEqual(["Read(.env)", "npm run lint", "CI=1"]);
  });

  it("is a no-op when applied again to an untouched folder", () => {
    const first = written({}, planApply(pkg(), texts(), null, AT));
    const again = planApply(pkg(), texts(first), recordOf(first), "2026-12-18T00:00:00.000Z");
    expect(again.kind).toBe("update");
    expect(again.noop).toBe(true);
    expect(planSummary(again)).toBe("Already up to date. Nothing would be written.");
    expect(planTitle(again)).toBe("Apply Web again");
    expect(again.callouts).toEqual([]);
  });

  it("updates to a version that drops files: removes the untouched one, keeps the edited one", () => {
    const extra = { "notes/a.md": ["create", "A\n"], "notes/b.md": ["create", "B\n"] } as Record<string, [string, string]>;
    const first = written({}, planApply(pkg("1.0.0", extra), texts(), null, AT));
    first["notes/b.md"] = "mine\n";
    const next = planApply(pkg("1.1.0"), texts(first), recordOf(first), AT);
    expect(planTitle(next)).toBe("Update Web");
    expect(planSubtitle(next, "~/app")).toBe("1.0.0 to 1.1.0 in ~/app");
    expect(next.changes.slice(-2).map((c) => [c.path, c.action, c.notes])).toEqual([
      ["notes/a.md", "delete", ["Created by the harness and unchanged: deleted"]],
      ["notes/b.md", "skip", ["You changed this file; it stays"]],
    ]);
    expect(next.record?.harnesses[0].files.map((f) => f.path)).not.toContain("notes/a.md");
  });

  it("compares the folder's present text when a file changes mode", () => {
    const first = written({}, planApply(pkg("1.0.0", { "AGENTS.md": ["managed-block", "Use npm test.\n"] }), texts(), null, AT));
    const read = first["AGENTS.md"];
    const next = planApply(pkg("2.0.0", { "AGENTS.md": ["managed-file", "Whole file\n"] }), texts(first), recordOf(first), AT);
    const c = next.changes[0];
    // The block came out, and the file it created is now empty, so the new file is created over it.
    expect(c.before).toBe(read);
    expect(c.after).toBe("Whole file\n");
    expect(c.action).toBe("update");
  });

  it("offers the .gitignore change and includes it only when asked", () => {
    const folder = { ".gitignore": ".claude/\nnode_modules/\n" };
    const plan = planApply(pkg(), texts(folder), null, AT);
    expect(plan.gitignore).toMatchObject({ paths: [".claude/settings.json", ".claude/commands/check.md"], included: false });
    expect(plan.changes.map((c) => c.path)).not.toContain(".gitignore");
    const withIt = planApply(pkg(), texts(folder), null, AT, { gitignore: true });
    expect(withIt.changes.at(-1)?.after).toBe(
      "# .claude/  # commented out so the stack harness can be committed\nnode_modules/\n\n# Local agent settings stay out of git\n.claude/settings.local.json\n",
    );
    expect(planSummary(withIt)).toBe("5 files change. Nothing is written until you confirm.");
  });

  it("replaces a changed harness file only when asked", () => {
    const folder = { "scripts/agent-check.sh": "#!/bin/sh\nmine\n" };
    const kept = planApply(pkg(), texts(folder), null, AT).changes[3];
    expect(kept).toMatchObject({ action: "skip", conflict: { proposed: "#!/bin/sh\nnpm test\n" } });
    const replaced = planApply(pkg(), texts(folder), null, AT, { overwrite: ["scripts/agent-check.sh"] }).changes[3];
    expect(replaced).toMatchObject({ action: "update", after: "#!/bin/sh\nnpm test\n" });
  });

  it("reads every path once", () => {
    const first = written({}, planApply(pkg("1.0.0", { "old.md": ["create", "o\n"] }), texts(), null, AT));
    expect(planPaths(pkg().manifest.files.map((f) => f.path), recordOf(first), "web", true)).toEqual([
      "AGENTS.md",
      ".claude/settings.json",
      ".claude/commands/check.md",
      "scripts/agent-check.sh",
      "old.md",
      ".gitignore",
    ]);
  });

  it("warns about a server harness", () => {
    const plan = planApply(pkg("1.0.0", {}, "server"), texts(), null, AT);
    expect(serverWarning(plan, "web1")).toBe("This is a server harness: agents started in this folder work on the live server (web1). Read the permissions, runbooks and hooks below.");
  });
});

describe("removal plans", () => {
  it("gives the user's files back byte for byte", () => {
    const user: Record<string, string | null> = {
      "AGENTS.md": "# Mine\r\n\r\nRules.\r\n",
      ".claude/settings.json": '{\n\t"permissions": {\n\t\t"allow": [\n\t\t\t"Bash(npm test)"\n\t\t]\n\t}\n}\n',
    };
    const applied = written(user, planApply(pkg(), texts(user), null, AT));
    const plan = planRemove("web", texts(applied), recordOf(applied));
    const after = written(applied, plan);
    expect(after["AGENTS.md"]).toBe(user["AGENTS.md"]);
    expect(after[".claude/settings.json"]).toBe(user[".claude/settings.json"]);
    expect(after[".claude/commands/check.md"]).toBeNull();
    expect(after["scripts/agent-check.sh"]).toBeNull();
    expect(plan.record).toBeNull();
    expect(planTitle(plan)).toBe("Remove Web");
    expect(planResult(plan)).toBe("Removed Web: 4 files changed.");
  });

  it("keeps the other harnesses and is a no-op for one that is not recorded", () => {
    const other = { ...pkg(), manifest: { ...pkg().manifest, id: "other", name: "Other" } };
    const one = written({}, planApply(pkg(), texts(), null, AT));
    const two = written(one, planApply(other, texts(one), recordOf(one), AT));
    expect(planRemove("web", texts(two), recordOf(two)).record?.harnesses.map((h) => h.id)).toEqual(["other"]);
    const none = planRemove("ghost", texts(two), recordOf(two));
    expect(none).toMatchObject({ noop: true, harness: { id: "ghost", name: "ghost", version: "", kind: "project" }, changes: [] });
  });
});
