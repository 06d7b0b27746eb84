// @vitest-environment node
// Building and writing plans over a folder held in memory, with links and a failing write.
import { describe, expect, it, vi } from "vitest";
import { validateManifest, type HarnessPackage } from "../model/manifest";
import { createApply } from "./apply";
import type { ProjectListing } from "./projectFiles";

const pkg = (kind: "project" | "server" = "project"): HarnessPackage => ({
  manifest: validateManifest({
    id: "web",
    name: "Web",
    version: "1.0.0",
    description: "d",
    kind,
    files: [
      { path: "AGENTS.md", mode: "managed-block" },
      { path: ".claude/settings.json", mode: "merge-json" },
      { path: ".claude/commands/a.md", mode: "create" },
      { path: "scripts/check.sh", mode: "managed-file" },
      { path: "scripts/lint.sh", mode: "managed-file" },
    ],
  }),
  readme: "",
  files: { "AGENTS.md": "rules\n", ".claude/settings.json": '{"permissions":{"allow":["Bash(ls)"]}}', ".claude/commands/a.md": "a\n", "scripts/check.sh": "c\n", "scripts/lint.sh": "l\n" },
  source: "bundled",
});

function folder(init: Record<string, string> = {}, links: string[] = []) {
  const files = new Map(Object.entries(init));
  const log: string[] = [];
  let failAt = 0;
  const host = {
    files,
    log,
    failOnWrite: (n: number) => (failAt = n),
    api: {
      read: vi.fn(async (p: string) => files.get(p) ?? null),
      write: async (p: string, t: string) => {
        if (failAt && log.filter((l) => l.startsWith("write")).length + 1 === failAt) throw new Error(`Permission denied: ${p}`);
        log.push(`write ${p}`);
        files.set(p, t);
      },
      mkdir: async () => void log.push("mkdir"),
      removeFile: async (p: string) => void (log.push(`delete ${p}`), files.delete(p)),
      removeEmptyFolder: async (p: string) => void log.push(`rmdir ${p}`),
      list: async (dir: string): Promise<ProjectListing> => {
        const prefix = dir ? dir + "/" : "";
        const names = new Set<string>();
        const folders = new Set<string>();
        for (const p of [...files.keys(), ...links]) {
          if (!p.startsWith(prefix)) continue;
          const rest = p.slice(prefix.length).split("/");
          (rest.length > 1 ? folders : names).add(rest[0]);
        }
        const mine = links.filter((l) => l.startsWith(prefix) && !l.slice(prefix.length).includes("/")).map((l) => l.slice(prefix.length));
        return { path: dir, parent: null, folders: [...folders].filter((f) => !mine.includes(f)).map((name) => ({ name, path: prefix + name })), files: [...names], links: mine };
      },
    },
  };
  return host;
}

function setup(host: ReturnType<typeof folder>, on = true, kind: "project" | "server" = "project") {
  const redetect = vi.fn(async () => {});
  const apply = createApply({ files: () => host.api, loadHarness: async () => pkg(kind), serviceOn: () => on, redetect, now: () => new Date(0) });
  return { ...apply, redetect };
}

describe("writing plans", () => {
  it("reads each path once and writes the record last", async () => {
    const host = folder({ "AGENTS.md": "mine\n" });
    const { buildPlan, applyPlan, redetect } = setup(host);
    const plan = await buildPlan({ id: "s" }, "~/app", "web", "apply");
    const reads = host.api.read.mock.calls.map((c) => c[0]);
    expect(new Set(reads).size).toBe(reads.length);
    await applyPlan({ id: "s" }, "~/app", plan);
    expect(host.log.at(-1)).toBe("write .quenvel/harness.json");
    expect(host.log.filter((l) => l.startsWith("write"))).toHaveLength(6);
    expect(redetect).toHaveBeenCalledWith("s", "~/app", "project");
  });

  it("reports what was written before a failure, and applying again completes", async () => {
    const host = folder();
    const { buildPlan, applyPlan, redetect } = setup(host);
    host.failOnWrite(4);
    const plan = await buildPlan({ id: "s" }, "~/app", "web", "apply");
    await expect(applyPlan({ id: "s" }, "~/app", plan)).rejects.toThrow(
      "Permission denied: scripts/check.sh (already written: AGENTS.md, .claude/settings.json, .claude/commands/a.md; applying again is safe)",
    );
    expect(redetect).toHaveBeenCalledTimes(1);
    host.failOnWrite(0);
    await applyPlan({ id: "s" }, "~/app", await buildPlan({ id: "s" }, "~/app", "web", "apply"));
    const once = new Map(host.files);
    const again = await buildPlan({ id: "s" }, "~/app", "web", "apply");
    expect(again.noop).toBe(true);
    expect(host.files).toEqual(once);
  });

  it("removes the record, then the folders its deletions may have emptied, deepest first", async () => {
    const host = folder({ "scripts/check.sh": "mine\n" });
    const { buildPlan, applyPlan } = setup(host);
    await applyPlan({ id: "s" }, "~/app", await buildPlan({ id: "s" }, "~/app", "web", "apply"));
    host.log.length = 0;
    await applyPlan({ id: "s" }, "~/app", await buildPlan({ id: "s" }, "~/app", "web", "remove"));
    expect(host.log.filter((l) => l.startsWith("rmdir"))).toEqual(["rmdir .claude/commands", "rmdir .claude", "rmdir .quenvel", "rmdir scripts"]);
    expect(host.log.at(-5)).toBe("delete .quenvel/harness.json");
    expect([...host.files.keys()]).toEqual(["scripts/check.sh"]);
  });

  it("refuses while the service is off and creates a server harness's root", async () => {
    const host = folder();
    const off = setup(host, false);
    const plan = await off.buildPlan({ id: "s" }, "~/ops", "web", "apply");
    await expect(off.applyPlan({ id: "s" }, "~/ops", plan)).rejects.toThrow("Switch on Stack harnesses first.");
    expect(host.log).toEqual([]);
    const server = setup(host, true, "server");
    await server.applyPlan({ id: "s" }, "~/ops", await server.buildPlan({ id: "s" }, "~/ops", "web", "apply"));
    expect(host.log[0]).toBe("mkdir");
  });

  it("writes nothing through a link", async () => {
    const host = folder({}, [".claude", "scripts/lint.sh"]);
    const { buildPlan, applyPlan } = setup(host);
    const plan = await buildPlan({ id: "s" }, "~/app", "web", "apply");
    expect(plan.changes.filter((c) => c.error).map((c) => [c.path, c.action, c.error])).toEqual([
      [".claude/settings.json", "skip", ".claude/settings.json is a symbolic link, or lies in a linked folder; nothing is written through it"],
      [".claude/commands/a.md", "skip", ".claude/commands/a.md is a symbolic link, or lies in a linked folder; nothing is written through it"],
      ["scripts/lint.sh", "skip", "scripts/lint.sh is a symbolic link, or lies in a linked folder; nothing is written through it"],
    ]);
    await applyPlan({ id: "s" }, "~/app", plan);
    expect(host.log).toEqual(["write AGENTS.md", "write scripts/check.sh", "write .quenvel/harness.json"]);
    expect(JSON.parse(host.files.get(".quenvel/harness.json") ?? "").harnesses[0].files.map((f: { path: string }) => f.path)).toEqual(["AGENTS.md", "scripts/check.sh"]);
    const linkedRecord = folder({}, [".quenvel"]);
    await expect(setup(linkedRecord).buildPlan({ id: "s" }, "~/app", "web", "apply")).rejects.toThrow(".quenvel/harness.json is a symbolic link");
  });
});
