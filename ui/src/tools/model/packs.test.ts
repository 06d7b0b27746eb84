import { describe, expect, it } from "vitest";
import {
  COMMAND_PACKS,
  CPANEL_RECHECK_MS,
  checkCpanel,
  commandMatches,
  cpanelCheckDue,
  cpanelOffer,
  cpanelStatusLine,
  enabledPacks,
  groupByCategory,
  preparePackCommand,
  withPackSetting,
  type PackConfirmOptions,
  type PackDialogs,
  type PackPromptOptions,
} from "./packs";

const command = (id: string) => COMMAND_PACKS.flatMap((p) => p.commands).find((c) => c.id === id)!;

// Answers the prompts in order (null cancels) and the confirmation; records what was asked.
function fakeDialogs(answers: (string | null)[], confirmed = true) {
  const prompts: PackPromptOptions[] = [];
  const confirms: PackConfirmOptions[] = [];
  const ask: PackDialogs = {
    prompt: async (o) => (prompts.push(o), answers.shift() ?? null),
    confirm: async (o) => (confirms.push(o), confirmed),
  };
  return { ask, prompts, confirms };
}

describe("the packs", () => {
  it("are the seven in order, unique ids, cPanel and WHM off by default", () => {
    expect(COMMAND_PACKS.map((p) => [p.id, p.name, p.defaultEnabled])).toEqual([
      ["tmux", "tmux", true],
      ["system", "System", true],
      ["git", "Git", true],
      ["docker", "Docker", true],
      ["wp-cli", "WP-CLI", true],
      ["cpanel", "cPanel", false],
      ["whm", "WHM", false],
    ]);
    expect(COMMAND_PACKS.map((p) => p.commands.length)).toEqual([17, 12, 9, 12, 19, 20, 32]);
    const all = COMMAND_PACKS.flatMap((p) => p.commands);
    expect(new Set(all.map((c) => c.id)).size).toBe(all.length);
    expect(all.every((c) => c.description.endsWith(".") && c.tags.length > 0)).toBe(true);
    expect(enabledPacks(undefined).map((p) => p.id)).toEqual(["tmux", "system", "git", "docker", "wp-cli"]);
    expect(enabledPacks(withPackSetting(withPackSetting({}, "docker", false), "whm", true)).map((p) => p.id)).toEqual(["tmux", "system", "git", "wp-cli", "whm"]);
  });

  it("search covers name, command, description, category and tags; groups keep first-seen order", () => {
    const sys = COMMAND_PACKS[1].commands;
    for (const q of ["DISK SPACE", "journalctl", "largest files", "network", "distro"]) expect(sys.some((c) => commandMatches(c, q))).toBe(true);
    expect(sys.filter((c) => commandMatches(c, "memory")).map((c) => c.id)).toEqual(["sys-free", "sys-top-mem"]);
    expect(groupByCategory(sys).map((g) => g.category)).toEqual(["Disk", "Resources", "Network", "Info", "Services", "Logs"]);
  });
});

describe("preparePackCommand", () => {
  it("asks each parameter, quotes the answer, then confirms a run that changes state", async () => {
    const d = fakeDialogs(["  my svc "]);
    expect(await preparePackCommand(command("sys-restart"), { confirm: true }, d.ask)).toBe("sudo systemctl restart 'my svc'");
    expect(d.prompts).toEqual([
      { title: "Restart service", message: "Restarts a systemd service.", inputLabel: "Service", placeholder: "nginx", defaultValue: "", confirmText: "Next" },
    ]);
    expect(d.confirms).toEqual([
      { title: "Restart service?", message: "Restarts a systemd service.\n\nsudo systemctl restart 'my svc'", type: "warning", confirmText: "Run" },
    ]);
  });

  it.each([
    ["declined confirmation", "sys-restart", ["nginx"], false, true],
    ["cancelled prompt", "sys-status", [null], true, true],
    ["empty answer", "sys-status", ["   "], true, true],
  ])("%s stops", async (_n, id, answers, confirmed, run) => {
    expect(await preparePackCommand(command(id), { confirm: run }, fakeDialogs(answers, confirmed).ask)).toBeNull();
  });

  it.each([
    ["typed only never confirms", "sys-restart", false, ["Type in"], "sudo systemctl restart nginx", 0],
    ["run without a confirmation ends on Run", "sys-status", true, ["Run"], "systemctl status nginx --no-pager", 0],
    ["several parameters", "whm-suspend", true, ["Next", "Next"], "whmapi1 suspendacct user=nginx reason=nginx", 1],
    ["nothing to ask", "git-pull", true, [], "git pull --ff-only", 1],
  ])("%s", async (_n, id, run, buttons, line, confirms) => {
    const d = fakeDialogs(["nginx", "nginx"]);
    expect(await preparePackCommand(command(id), { confirm: run }, d.ask)).toBe(line);
    expect(d.prompts.map((p) => p.confirmText)).toEqual(buttons);
    expect(d.confirms).toHaveLength(confirms);
  });

  it("proposes the default, and a root user's account comes first", async () => {
    const d = fakeDialogs(["main"]);
    expect(await preparePackCommand(command("tmux-new-or-attach"), { confirm: true }, d.ask)).toBe("tmux new-session -A -s main");
    expect(d.prompts[0].defaultValue).toBe("main");
    const none = fakeDialogs([]).ask;
    expect(await preparePackCommand(command("cp-user-info"), { confirm: true, cpanelUser: "shop" }, none)).toBe(
      "uapi --user=shop --output=jsonpretty Variables get_user_information",
    );
    expect(await preparePackCommand(command("cp-cron"), { confirm: true, cpanelUser: "shop" }, none)).toBe("crontab -l -u shop");
    expect(await preparePackCommand(command("cp-error-log"), { confirm: true, cpanelUser: "shop" }, none)).toBe("tail -n 100 ~shop/public_html/error_log");
    expect(await preparePackCommand(command("cp-cron"), { confirm: true, cpanelUser: "" }, none)).toBe("crontab -l");
  });

  it("keeps braces that were not asked for", async () => {
    const cmd = { ...command("sys-status"), command: "x {service} {other} {{service}}" };
    expect(await preparePackCommand(cmd, { confirm: true }, fakeDialogs(["a'b"]).ask)).toBe("x 'a'\\''b' {other} {'a'\\''b'}");
  });
});

describe("cPanel detection", () => {
  const clock = (t: number) => () => t;
  it.each([
    ["found by an entry", async () => ["etc", "whostmgr"], { cpanel: true }],
    ["a folder without the entries", async () => ["etc"], { cpanel: false }],
    ["missing folder", async () => Promise.reject(new Error("No such file or directory (os error 2)")), { cpanel: false }],
    ["cd failure", async () => Promise.reject(new Error("sh: can't cd to /usr/local/cpanel")), { cpanel: false }],
    ["denied", async () => Promise.reject(new Error("Permission denied")), { cpanel: undefined, error: "Permission denied" }],
  ])("%s", async (_n, list, want) => {
    const r = await checkCpanel(list, true, clock(7));
    expect(r).toEqual({ checking: false, root: true, checkedAt: 7, ...want });
  });

  it("checks again only after ten minutes of a decided answer, never while checking", () => {
    expect(cpanelCheckDue(undefined, 0)).toBe(true);
    expect(cpanelCheckDue({ checking: true, root: false }, 0)).toBe(false);
    expect(cpanelCheckDue({ checking: false, cpanel: false, root: false, checkedAt: 0 }, CPANEL_RECHECK_MS - 1)).toBe(false);
    expect(cpanelCheckDue({ checking: false, cpanel: true, root: false, checkedAt: 0 }, CPANEL_RECHECK_MS)).toBe(true);
    expect(cpanelCheckDue({ checking: false, root: false, checkedAt: 0, error: "x" }, 1)).toBe(true);
  });

  it.each([
    [{ checking: true, root: false }, "cpanel", "Checking for cPanel…"],
    [{ checking: true, cpanel: false, root: false, checkedAt: 1 }, "cpanel", "cPanel wasn’t found on this host (no /usr/local/cpanel)"],
    [{ checking: false, cpanel: true, root: false, checkedAt: 1 }, "cpanel", "cPanel found on this host"],
    [{ checking: false, cpanel: true, root: true, checkedAt: 1 }, "whm", "cPanel found, logged in as root"],
    [{ checking: false, cpanel: true, root: false, checkedAt: 1 }, "whm", "cPanel found. WHM commands need root: run sudo -i or su - first"],
    [{ checking: false, root: false, checkedAt: 1, error: "EACCES" }, "cpanel", "Couldn’t check for cPanel: EACCES"],
    [{ checking: false, root: false, checkedAt: 1 }, "whm", "Couldn’t check for cPanel"],
  ])("status %j in %s", (r, pack, text) => expect(cpanelStatusLine(r, pack)?.text).toBe(text));

  it("offers the packs while cPanel is off", () => {
    const found = { checking: false, cpanel: true, root: true, checkedAt: 1 };
    expect(cpanelOffer(found, {})).toEqual({ text: "This host runs cPanel and you’re root.", cpanel: true, whm: true });
    expect(cpanelOffer({ ...found, root: false }, { whm: true })).toEqual({ text: "This host runs cPanel.", cpanel: true, whm: false });
    expect(cpanelOffer(found, { cpanel: true })).toBeNull();
    expect(cpanelOffer({ ...found, cpanel: false }, {})).toBeNull();
  });
});
