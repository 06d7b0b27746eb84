// The built-in server kits on real hosts, through the panel against the real core: a throwaway
// account without sudo on a real sshd at 127.0.0.2, and a second sshd in a mount namespace that
// looks like a cPanel server (harness-kits/cpanel-host.sh: whmapi1 and uapi stand-ins answering in
// cPanel's JSON, /var/cpanel/users for root only, an AlmaLinux os-release).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startCore, saveHosts } from "./peers/core.mjs";
import { loginKey, sshWrapper, startKeySshd } from "./peers/sshd.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { confirmHarness, openHarnessPreview, harnessPanel, harnessResult } from "./peers/harnessPanel.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { hookedSessions, openSavedHost } from "./peers/hookedSessions.mjs";
import { runFromPalette } from "./peers/pageActions.mjs";
import { fileTree as tree } from "./peers/fileTree.mjs";

const ADDR = "127.0.0.2";
const KITS = fileURLToPath(new URL("../ui/src/harnesses/kits/", import.meta.url));
const CPANEL_HOST = fileURLToPath(new URL("./harness-kits/cpanel-host.sh", import.meta.url));
// Shared with the other tests that add accounts (peers/sshd.mjs).
const ACCOUNTS_LOCK = "/tmp/quenvel-test-user.lock";
let core, browser, page, sshd, cpanel, key, knownHosts, scratch, account;

// A throwaway account of this run: no sudo, its own home, signing in by this run's key.
function addAccount() {
  const name = `qvkit${process.pid}${Math.floor(Math.random() * 1e4)}`.slice(0, 30);
  const home = join(scratch, "home");
  mkdirSync(home, { mode: 0o755 });
  execFileSync("flock", [ACCOUNTS_LOCK, "useradd", "-M", "-d", home, "-s", "/bin/bash", "-p", "*", name]);
  execFileSync("chown", [`${name}:`, home]);
  return { name, home };
}

const ssh = (port, command, input) =>
  spawnSync("/usr/bin/ssh", ["-F", "/dev/null", "-p", String(port), "-o", `UserKnownHostsFile=${knownHosts}`, "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", key.path, `${account.name}@${ADDR}`, command], {
    encoding: "utf8",
    input: input ?? "",
    timeout: 180_000,
  });

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "quenvel-harness-kits-"));
  chmodSync(scratch, 0o755);
  account = addAccount();
  key = loginKey();
  const server = { addr: ADDR, config: "Subsystem sftp internal-sftp", key };
  sshd = await startKeySshd(server);
  const ns = join(scratch, "cpanel-ns");
  mkdirSync(ns);
  cpanel = await startKeySshd({ ...server, prefix: ["unshare", "-m", "--propagation", "private", "sh", CPANEL_HOST, ns] });
  knownHosts = join(scratch, "known_hosts");
  writeFileSync(knownHosts, sshd.knownHosts(ADDR) + cpanel.knownHosts(ADDR));
  const wrapper = sshWrapper(scratch, { knownHosts, identity: key.path });

  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${wrapper.bin}:${process.env.PATH}` } });
  key.trust(core.home, readFileSync(knownHosts));
  const host = (id, name, port, sshBackend) => ({ id, name, host: ADDR, port, username: account.name, authType: "agent", sshBackend, autoReconnect: false });
  saveHosts(core, [host("host-builtin", "debian", sshd.port, "builtin"), host("host-cpanel", "cpanel", cpanel.port, "builtin")]);
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "stack-harnesses": true } }));
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  await cpanel?.stop();
  key?.remove();
  if (account) spawnSync("flock", [ACCOUNTS_LOCK, "userdel", account.name]);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const panel = () => harnessPanel(page);
const details = (id) => panel().locator(`[data-harness-details="${id}"]`);
const lastResult = () => harnessResult(page);

async function select(id) {
  await panel().locator(`[data-harness-item="${id}"]`).click();
  await details(id).waitFor({ timeout: 60_000 });
}

const preview = (name, ms) =>
  openHarnessPreview(page, name, ms).catch(async (e) => {
    if (process.env.QV_DEBUG) await page.screenshot({ path: "/tmp/kits-preview.png" });
    throw e;
  });

// Writes the plan shown and answers the result line that follows.
async function confirm(expected) {
  const text = await confirmHarness(page);
  assert.match(text, expected);
}

const closePanel = () => page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());

// What the detection found for the ops folder of a session.
const serverTarget = (sessionId) =>
  waitFor(
    () =>
      page.evaluate((id) => {
        const t = window.QuenvelPage.harnesses.useHarnessTargets.getState().targets[id + "\n~/ops"];
        return t && t.status !== "checking" ? t : null;
      }, sessionId),
    "the host's detection",
    60_000,
  );

test("linux-server reports as an account without sudo, through sshd: SKIP or cannot verify, never a prompt, nothing changed outside the ops folder", async () => {
  const ops = join(account.home, "reports");
  mkdirSync(ops);
  cpSync(join(KITS, "linux-server/files/bin"), join(ops, "bin"), { recursive: true });
  execFileSync("chown", ["-R", `${account.name}:`, ops]);
  const marker = join(scratch, "marker");
  writeFileSync(marker, "");
  const past = new Date(Date.now() - 5_000);
  utimesSync(marker, past, past);
  assert.notEqual(ssh(sshd.port, "sudo -n true").status, 0, "the account has no sudo");
  const cases = [
    ["firewall-report.sh", /^SKIP {2}Firewall rules: needs root \(run sudo -v first, then the report again\)$/m, null],
    ["health-report.sh", /^SKIP {2}OOM kills: needs root/m, null],
    ["service-report.sh", /^SKIP {2}System log: needs root/m, null],
    ["ssh-audit.sh", /^SKIP {2}Effective sshd settings: needs root/m, null],
    ["validate-configs.sh", /^FAIL {2}sshd: cannot run without root \(run sudo -v first\)$/m, 1],
    ["lockout-check.sh", /^FAIL {2}Cannot verify the sshd configuration without root \(run sudo -v first\)$/m, 1],
    ["journal-check.sh", /^FAIL {2}.*JOURNAL\.md is missing$/m, 1],
  ];
  for (const [script, line, status] of cases) {
    const r = ssh(sshd.port, `cd ~/reports && sh bin/${script} </dev/null`);
    assert.match(r.stdout, line, `${script}\n${r.stdout}${r.stderr}`);
    assert.doesNotMatch(r.stdout + r.stderr, /password for|a password is required/i, script);
    assert.equal(r.status, status ?? (/^FAIL/m.test(r.stdout) ? 1 : 0), `${script}\n${r.stdout}`);
  }
  const changed = execFileSync("find", [account.home, "-newer", marker, "-not", "-path", `${ops}*`], { encoding: "utf8" }).split("\n").filter(Boolean);
  assert.deepEqual(changed.filter((p) => p !== account.home), []);
});

test("tried as a new user: the Linux server kit through the panel creates ~/ops, asks before its setup step, runs its checks and opens the launch dialog there", async () => {
  const id = await openSavedHost(page, "host-builtin");
  await runFromPalette(page, "Stack harnesses", "harness-open");
  await panel().waitFor({ timeout: 60_000 });
  await select("linux-server");
  const target = await serverTarget(id);
  assert.equal(target.status, "ready", target.error);
  assert.deepEqual(target.matches.map((m) => m.id).filter((m) => m === "linux-server" || m === "cpanel-whm"), ["linux-server"], JSON.stringify(target));
  // Paths, then programs, then os-release fields: the order detection tests them in.
  await waitFor(async () => (await details("linux-server").textContent()).includes("Matches this host: /etc/debian_version, the apt-get command, ID=debian, the systemctl command"), "the host's match", 60_000);

  await preview("Preview changes");
  assert.ok((await panel().textContent()).includes(`This is a server harness: agents started in this folder work on the live server (${account.name}@${ADDR}).`));
  await confirm(/^Applied Linux server \(Ubuntu\/Debian or RHEL family\): \d+ files changed\.$/);
  const ops = join(account.home, "ops");
  const kit = join(KITS, "linux-server/files");
  const manifest = JSON.parse(readFileSync(join(KITS, "linux-server/harness.json"), "utf8"));
  const landed = tree(ops);
  for (const f of manifest.files) {
    assert.ok(f.path in landed, f.path);
    if (f.mode === "managed-file" || f.mode === "create") assert.equal(landed[f.path], readFileSync(join(kit, f.path), "utf8"), f.path);
  }
  assert.match(landed["AGENTS.md"], /^<!-- quenvel-harness:linux-server:start v1\.1\.0 -->\n/);
  assert.match(landed["CLAUDE.md"], /@AGENTS\.md/);
  assert.deepEqual(JSON.parse(landed[".claude/settings.json"]), JSON.parse(readFileSync(join(kit, ".claude/settings.json"), "utf8")));
  assert.deepEqual(Object.keys(landed).filter((p) => !manifest.files.some((f) => f.path === p)), [".quenvel/harness.json"]);
  for (const p of Object.keys(landed)) assert.equal(statSync(join(ops, p)).uid, statSync(account.home).uid, p);

  // Asks first: a cancelled question runs nothing.
  await select("linux-server");
  const setup = details("linux-server").getByRole("button", { name: "Run in the terminal: Create ops folders (backups, staging)" });
  await setup.click();
  const question = "Create ops folders (backups, staging)?";
  const ask = page.getByRole("alertdialog", { name: question }).or(page.getByRole("dialog", { name: question }));
  await ask.waitFor({ timeout: 30_000 });
  assert.match(await ask.textContent(), /mkdir -p backups staging && chmod 700 backups staging/);
  await ask.getByRole("button", { name: "Cancel" }).click();
  assert.equal(existsSync(join(ops, "backups")), false);
  await setup.click();
  await ask.getByRole("button", { name: "Run" }).click();
  await waitFor(() => ["backups", "staging"].every((d) => existsSync(join(ops, d)) && (statSync(join(ops, d)).mode & 0o777) === 0o700), "backups and staging at 700", 60_000);

  // The checks' real results for an account without sudo.
  await details("linux-server").locator("[data-harness-run-checks]").click();
  const rows = details("linux-server").locator("[data-check-status]");
  const results = await waitFor(async () => {
    const summary = await details("linux-server").locator("[data-harness-summary]").textContent({ timeout: 500 }).catch(() => null);
    return summary ? rows.evaluateAll((els) => els.map((e) => [e.querySelector("span[title]").textContent, e.dataset.checkStatus, e.lastElementChild.textContent])) : null;
  }, "the checks to finish", 240_000);
  assert.deepEqual(results.map((r) => r[0]), ["Config syntax (all installed validators)", "Lock-out guard (SSH, firewall, fail2ban)", "Health (failed units, disks, memory)", "Change journal has rollback notes"]);
  assert.deepEqual(results[0].slice(1), ["fail", "Failed (exit 1)"]);
  assert.deepEqual(results[1].slice(1), ["fail", "Failed (exit 1)"]);
  assert.deepEqual(results[3].slice(1), ["pass", "Passed"]);

  await details("linux-server").getByRole("button", { name: "Launch agent here" }).click();
  const launch = page.getByRole("dialog", { name: "Launch agent" });
  await launch.waitFor({ timeout: 30_000 });
  await waitFor(async () => (await launch.locator("#launch-agent-folder").inputValue()) === "~/ops", "the launch dialog in ~/ops", 30_000);
  await page.keyboard.press("Escape");

  // Again: nothing to write.
  await runFromPalette(page, "Stack harnesses", "harness-open");
  await select("linux-server");
  await preview("Preview again");
  assert.equal(await panel().locator("[data-harness-plan-summary]").textContent(), "Already up to date. Nothing would be written.");
  // Closed with this preview still shown: the panel opened for the next sessions must not show it.
  await closePanel();
});

test("the Docker kit in the same ops folder: its settings join the Linux kit's, each command is journaled once, and removing it leaves the Linux kit as it was", async () => {
  const id = (await hookedSessions(page)).find((s) => s.hostId === "host-builtin" && s.status === "connected").id;
  const ops = join(account.home, "ops");
  const before = tree(ops);
  await page.evaluate((sessionId) => window.QuenvelPage.harnesses.panel.openHarnessPanel({ sessionId, harnessId: "docker-host" }), id);
  await select("docker-host");
  await preview("Preview changes", 120_000);
  await confirm(/^Applied Docker host \(Engine \+ Compose\): \d+ files changed\.$/);
  const settings = JSON.parse(readFileSync(join(ops, ".claude/settings.json"), "utf8"));
  const post = settings.hooks.PostToolUse.flatMap((h) => (new RegExp(`^(${h.matcher})$`).test("Bash") ? h.hooks.map((x) => x.command) : []));
  assert.equal(post.length, 2, JSON.stringify(post));

  // Claude Code runs each matching hook with the event on standard input, in the project folder.
  const event = JSON.stringify({ session_id: "s", hook_event_name: "PostToolUse", cwd: ops, tool_name: "Bash", tool_input: { command: "docker restart web" }, tool_response: { stdout: "web\n", stderr: "", interrupted: false } });
  for (const command of post) {
    const r = ssh(sshd.port, `cd ~/ops && CLAUDE_PROJECT_DIR="$HOME/ops" sh -c ${"'" + command.replaceAll("'", "'\\''") + "'"}`, event);
    assert.deepEqual([r.status, r.stdout, r.stderr], [0, "", ""], command);
  }
  const lines = readFileSync(join(ops, "JOURNAL.md"), "utf8").split("\n").filter((l) => l.startsWith("- auto "));
  assert.equal(lines.length, 1, lines.join("\n"));
  assert.match(lines[0], /^- auto \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ exit=0 `docker restart web`$/);

  await select("docker-host");
  await preview("Remove…", 120_000);
  await confirm(/^Removed Docker host \(Engine \+ Compose\): \d+ files changed\.$/);
  const left = tree(ops);
  delete left["JOURNAL.md"];
  const kept = { ...before };
  delete kept["JOURNAL.md"];
  assert.deepEqual(left, kept);
  await closePanel();
});

test("a cPanel host: cpanel-whm matches and linux-server is excluded, the WHM tools are dropped for the account, and the reports run in root and account mode", async () => {
  const id = await openSavedHost(page, "host-cpanel");
  await page.evaluate((sessionId) => window.QuenvelPage.harnesses.panel.openHarnessPanel({ sessionId, harnessId: "cpanel-whm" }), id);
  await select("cpanel-whm");
  const target = await serverTarget(id);
  assert.equal(target.status, "ready", target.error);
  const ids = target.matches.map((m) => m.id);
  assert.ok(ids.includes("cpanel-whm"), JSON.stringify(target.matches));
  assert.ok(!ids.includes("linux-server"), JSON.stringify(target.matches));
  assert.ok(target.matches.find((m) => m.id === "cpanel-whm").reasons.includes("/usr/local/cpanel"));
  const section = async (title) => (await details("cpanel-whm").locator("section").filter({ has: page.locator("h4", { hasText: title }) }).locator("li").allTextContents()).join("\n");
  assert.match(await section("Checks"), /^Service status\/usr\/local\/cpanel\/bin\/whmapi1 servicestatusSkipped: needs \/var\/cpanel\/users$/m);
  const tools = await section("Session tools");
  assert.match(tools, /^Account: quota/m);
  assert.doesNotMatch(tools, /^(Service status \(WHM\)|Accounts|Suspended accounts|Run AutoSSL for all accounts)/m);
  assert.doesNotMatch(await section("Setup"), /Refresh the dnf metadata cache/);
  await closePanel();

  // The account (no /var/cpanel/users) through the namespace's sshd; root inside the same namespace.
  const ops = join(scratch, "cpanel-ops");
  mkdirSync(ops, { mode: 0o755 });
  cpSync(join(KITS, "cpanel-whm/files/bin"), join(ops, "bin"), { recursive: true });
  const account_ = ssh(cpanel.port, `cd ${ops} && bash bin/health-report.sh`);
  assert.match(account_.stdout, new RegExp(`Mode: account \\(account ${account.name}\\)`));
  assert.match(account_.stdout, /^OK {4}Disk quota at 50%$/m);
  assert.equal(account_.status, 0, account_.stdout + account_.stderr);
  const accounts = ssh(cpanel.port, `cd ${ops} && bash bin/account-report.sh`);
  assert.match(accounts.stdout, /main: shop\.example/);
  const root = (script) => spawnSync("nsenter", ["-t", String(cpanel.pid), "-m", "--", "bash", join(ops, "bin", script)], { cwd: ops, encoding: "utf8", timeout: 120_000 });
  const health = root("health-report.sh");
  assert.match(health.stdout, /Mode: root \(WHM, all accounts\)/);
  assert.match(health.stdout, /^FAIL {2}exim is enabled but not running$/m);
  assert.match(health.stdout, /^OK {4}httpd$/m);
  assert.equal(health.status, 2, health.stdout + health.stderr);
  const all = root("account-report.sh");
  assert.match(all.stdout, /^ {6}shop +shop\.example +default +120M no$/m);
  assert.match(all.stdout, /^ {6}blog +blog\.example +small +40M yes$/m);
});
