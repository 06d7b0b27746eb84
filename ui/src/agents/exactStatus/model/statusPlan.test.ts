// @vitest-environment node
import { describe, expect, it } from "vitest";
import { HOOK_SCRIPT, SCRIPT_PATH } from "./hookScript";
import {
  AGENT_PATHS,
  checkAlertRequest,
  CONF_PATH,
  type HostState,
  maskSecret,
  planStatusInstall,
  planStatusRemoval,
  readStatusRecord,
  RECORD_PATH,
  type StatusPlan,
  writeOrder,
} from "./statusPlan";

const HOME = "/home/u";
const state = (files: Record<string, string | null> = {}): HostState => ({ home: HOME, files, present: [], record: readStatusRecord(files[RECORD_PATH] ?? null) });
// The host's files after a plan's writes.
function apply(files: Record<string, string | null>, plan: StatusPlan) {
  const out = { ...files };
  for (const c of writeOrder(plan)) out[c.path] = c.after;
  return out;
}
const ALERT = { kind: "webhook" as const, url: "https://hooks.example/T0/abc?x=1", token: "tok.en", events: ["approval" as const, "stop" as const], label: "web 1!" };

describe("exact status plans", () => {
  const own = JSON.stringify({ hooks: { PreToolUse: [{ matcher: "Bash", hooks: [{ type: "command", command: "my-guard" }] }] }, model: "x" }, null, "\t") + "\n";

  it("keeps the user's own Claude hook, and removal gives the settings back byte for byte", () => {
    const before = { [AGENT_PATHS.claude]: own, [AGENT_PATHS.codex]: 'model = "o3"\r\n' };
    const plan = planStatusInstall(state(before), { agents: ["claude", "codex"] });
    expect(plan.agents).toEqual(["claude", "codex"]);
    const after = apply(before, plan);
    const doc = JSON.parse(after[AGENT_PATHS.claude] ?? "");
    expect(doc.hooks.PreToolUse.map((e: { hooks: { command: string }[] }) => e.hooks[0].command)).toEqual(["my-guard", "sh '/home/u/.quenvel/agent-hook.sh' claude tool"]);
    expect(after[SCRIPT_PATH]).toBe(HOOK_SCRIPT);
    expect(readStatusRecord(after[RECORD_PATH] ?? null)).toMatchObject({ agents: ["claude", "codex"], hostAlerts: false, scriptVersion: 1 });
    expect(planStatusInstall(state(after), { agents: ["claude", "codex"] }).changes.filter((c) => c.path !== RECORD_PATH).every((c) => c.action === "unchanged")).toBe(true);
    const removed = apply(after, planStatusRemoval(state(after)));
    expect(removed[AGENT_PATHS.claude]).toBe(own);
    expect(removed[AGENT_PATHS.codex]).toBe('model = "o3"\r\n');
    expect([removed[SCRIPT_PATH], removed[RECORD_PATH]]).toEqual([null, null]);
  });

  it("leaves an edited script in place on removal, and deletes an edited conf anyway", () => {
    const after = apply({}, planStatusInstall(state(), { agents: ["gemini"], hostAlert: ALERT }));
    after[SCRIPT_PATH] = HOOK_SCRIPT + "# mine\n";
    after[CONF_PATH] = (after[CONF_PATH] ?? "") + "# edited\n";
    const plan = planStatusRemoval(state(after));
    expect(plan.changes.find((c) => c.path === SCRIPT_PATH)).toMatchObject({ action: "unchanged", notes: ["Changed since Quenvel wrote it; left in place."] });
    expect(plan.changes.find((c) => c.path === CONF_PATH)).toMatchObject({ action: "delete", secret: true });
    expect(writeOrder(plan).map((c) => c.path)).toEqual([RECORD_PATH, AGENT_PATHS.gemini, CONF_PATH]);
    // Switching host alerts off deletes the edited conf too.
    const off = planStatusInstall(state(after), { agents: ["gemini"] });
    expect(off.changes.find((c) => c.path === CONF_PATH)?.action).toBe("delete");
  });

  it("writes the conf with mode 600 in install order, and masks its secrets in diffs", () => {
    const plan = planStatusInstall(state(), { agents: ["claude"], hostAlert: ALERT });
    const conf = plan.changes.find((c) => c.path === CONF_PATH);
    expect(conf).toMatchObject({ action: "create", chmod: 384, secret: true, notes: ["Readable only by your user (mode 600). Holds the alert URL and token."] });
    expect(conf?.after).toBe(
      "# Quenvel host alerts: the agent hooks send a short alert here, even while Quenvel is closed.\n# Remove it from Quenvel (Settings > AI > Agent hub > Exact status) or delete this file.\nkind=webhook\nurl=https://hooks.example/T0/abc?x=1\ntoken=tok.en\nevents=approval stop\nlabel=web 1\n",
    );
    expect(maskSecret(conf?.after ?? null)).toContain("url=https://hooks.example/…\ntoken=••••••••\n");
    expect(writeOrder(plan).map((c) => c.path)).toEqual([SCRIPT_PATH, CONF_PATH, AGENT_PATHS.claude, RECORD_PATH]);
  });

  it.each([
    [{ url: "ftp://x" }, "The URL must start with https:// (or http://) and contain no spaces or quotes."],
    [{ url: 'https://x/"a"' }, "The URL must start with https:// (or http://) and contain no spaces or quotes."],
    [{ token: "a b" }, "The token may contain only letters, digits and . _ ~ + / = -"],
    [{ events: [] }, "Choose at least one event."],
    [{}, null],
  ])("checks the alert request %j", (change, error) => {
    expect(checkAlertRequest({ ...ALERT, ...change })).toBe(error);
  });

  it("skips an agent whose settings are not JSON, and an OpenCode file that is not ours", () => {
    const plan = planStatusInstall(state({ [AGENT_PATHS.claude]: "{", [AGENT_PATHS.opencode]: "// mine\n" }), { agents: ["claude", "opencode"] });
    expect(plan.agents).toEqual([]);
    expect(plan.changes.find((c) => c.path === AGENT_PATHS.claude)?.error).toMatch(/is not valid JSON/);
    expect(plan.changes.find((c) => c.path === AGENT_PATHS.opencode)).toMatchObject({ action: "unchanged", notes: ["A file with this name exists and was not written by Quenvel; left as is."] });
  });

  it("reads a record leniently", () => {
    expect(readStatusRecord('{"files":{},"agents":["claude","aider"],"hostAlerts":"yes"}')).toEqual({ format: 1, scriptVersion: 0, agents: ["claude"], hostAlerts: false, installedAt: "", files: {} });
    expect(readStatusRecord("[]")).toBeNull();
    expect(readStatusRecord('{"files":[]}')).toBeNull();
  });
});
