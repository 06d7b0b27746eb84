// Snippets and command packs against the real core: SSH sessions to real sshds on 127.0.0.2
// (two ports, the test user with a scratch HOME each), local bash, dash and zsh terminals, real
// df, git and tmux. cPanel detection lists /usr/local/cpanel over SFTP: a third and a fourth
// sshd run in mount namespaces of their own with a fixture bound over /usr/local, one with a
// cpanel/bin folder and one whose cpanel folder nobody may read.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { loginKey, startKeySshd, testUser } from "./peers/sshd.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";
let sftpLog;

let user, key, core, browser, page;
const sshds = {};
const homes = {};
const fixtures = [];

function scratch(prefix, mode = 0o755) {
  const d = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(d, mode);
  return d;
}

// Short, so that what the tests print fits on one terminal row.
function userHome(name) {
  const home = scratch("qh-");
  execFileSync("chown", ["-R", user.name, home]);
  homes[name] = home;
  return home;
}

// Each host's tmux server is the test's own (TMUX_TMPDIR): the test account is shared. The
// first host's SFTP server keeps a log of the requests it serves (an internal-sftp one
// logs to syslog or the client only); the others use the built-in one.
const config = (home, sftp = "internal-sftp") =>
  ({ addr: ADDR, config: `SetEnv HOME=${home} TMUX_TMPDIR=${home}\nSubsystem sftp ${sftp}`, key });

function loggingSftp() {
  const dir = scratch("quenvel-snip-sftp-");
  fixtures.push(dir);
  sftpLog = join(dir, "sftp.log");
  writeFileSync(sftpLog, "", { mode: 0o666 });
  chmodSync(sftpLog, 0o666);
  const wrapper = join(dir, "sftp-server");
  writeFileSync(wrapper, `#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l INFO 2>>${sftpLog}\n`, { mode: 0o755 });
  return wrapper;
}

// An sshd that sees `fixture` as /usr/local.
function inNamespace(fixture) {
  return ["unshare", "-m", "--propagation", "private", "sh", "-c", 'mount --bind "$1" /usr/local && shift && exec "$@"', "sh", fixture];
}

before(async () => {
  user = testUser();
  key = loginKey();
  const found = scratch("quenvel-snip-cpanel-");
  mkdirSync(join(found, "cpanel", "bin"), { recursive: true });
  const denied = scratch("quenvel-snip-cpanel-");
  mkdirSync(join(denied, "cpanel"));
  chmodSync(join(denied, "cpanel"), 0o000);
  fixtures.push(found, denied);

  sshds.one = await startKeySshd(config(userHome("one"), loggingSftp()));
  sshds.two = await startKeySshd(config(userHome("two")));
  sshds.cp = await startKeySshd({ ...config(userHome("cp")), prefix: inNamespace(found) });
  sshds.locked = await startKeySshd({ ...config(userHome("locked")), prefix: inNamespace(denied) });
  execFileSync("runuser", ["-u", user.name, "--", "sh", "-c", `cd ${homes.one} && git init -q -b trunk repo`]);

  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "" } });
  key.trust(core.home, Object.values(sshds).map((d) => d.knownHosts(ADDR)).join(""));
  const host = (id, name, d) => ({ id, name, host: ADDR, port: d.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false });
  const dataDir = join(core.home, "data", "com.brastonel.client");
  mkdirSync(dataDir, { recursive: true });
  const state = {
    version: 2,
    savedHosts: [host("h-alpha", "alpha", sshds.one), host("h-beta", "beta", sshds.two), host("h-gamma", "gamma", sshds.one), host("h-cp", "cp", sshds.cp), host("h-locked", "locked", sshds.locked)],
    snippets: [{ id: "snip-qv", title: "Into qv", description: "Makes the folder and shows it", launchCommand: "pwd", preFlightCommands: ["mkdir -p ~/qv && cd ~/qv"], directory: "~/qv", category: "custom" }],
    lastSavedAt: 5,
    origin: core.origin,
  };
  writeFileSync(join(dataDir, "brastonel_state.json"), JSON.stringify(state, null, 2));
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1900, height: 1000 });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  for (const d of Object.values(sshds)) await d?.stop();
  try {
    tmux("kill-server");
  } catch {
    // No tmux server was left.
  }
  key?.remove();
  for (const d of [...Object.values(homes), ...fixtures]) rmSync(d, { recursive: true, force: true });
});

const pane = (name) => page.locator("[data-pane-id]").filter({ has: page.locator("[data-pane-label]", { hasText: new RegExp("^" + name + "$") }) });
const panelOf = (p) => p.getByRole("complementary", { name: "Session tools" });
const idOf = (p) => p.getAttribute("data-pane-id");
const textOf = async (p) => paneText(page, await idOf(p));
async function screenHas(p, re, what) {
  let last = "";
  try {
    await waitFor(async () => re.test((last = await textOf(p))), what, 20_000);
  } catch (e) {
    assert.fail(`${what}: the screen never matched ${re}:\n${last}`);
  }
}

// The first host's tmux, as the test user.
const tmux = (...args) => execFileSync("runuser", ["-u", user.name, "--", "env", `TMUX_TMPDIR=${homes.one}`, "tmux", ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });

const zoomOut = () => page.getByRole("button", { name: /^Zoom out \(show all panes\)/ });

// Shows only this pane, so that its terminal has the width of the page.
async function zoom(p) {
  if (await zoomOut().count()) await zoomOut().first().click();
  await p.locator(".xterm").click();
  await page.keyboard.press("Control+Shift+Enter");
  await p.getByRole("button", { name: /^Zoom out/ }).waitFor();
}

async function open(name) {
  if (await zoomOut().count()) await zoomOut().first().click();
  await page.locator(`[data-sidebar-host="${name}"] > button[data-row-main]`).click();
  const p = pane(name);
  await p.and(page.locator('[data-session-status="connected"]')).waitFor({ timeout: 30_000 });
  await screenHas(p, /\$$/m, "a prompt in " + name);
  return p;
}

async function panel(p, tab) {
  const tools = panelOf(p);
  if (!(await tools.isVisible())) await p.getByRole("button", { name: "Session tools" }).click();
  await tools.getByRole("tab", { name: tab }).click();
  return tools;
}

const lastRow = async (p) => (await textOf(p)).split("\n").filter((l) => l.trim() !== "").at(-1) ?? "";

// Clears what was typed at the prompt of a pane, and waits until the prompt is bare.
async function clearLine(p) {
  await p.locator(".xterm").click();
  await page.keyboard.press("Control+U");
  await waitFor(async () => /^\S*[$#%]$/.test(await lastRow(p)), "a bare prompt");
}

async function saveSnippet(tools, name, command, onlyHere) {
  await tools.getByRole("button", { name: "Save a command" }).click();
  const form = tools.getByRole("form", { name: "Save a command" });
  await form.getByLabel("Name").fill(name);
  await form.getByLabel("Command").fill(command);
  if (!onlyHere) await form.getByRole("switch", { name: "Only on this host" }).click();
  await form.getByRole("button", { name: "Save" }).click();
  await tools.getByRole("listitem", { name }).waitFor();
}

const runDialog = (title) => page.getByRole("dialog", { name: "Run " + title });

test("a new user's snippet: saved on one host, filled in and run, absent elsewhere, remembered", async () => {
  const alpha = await open("alpha");
  const tools = await panel(alpha, "Snippets");
  await saveSnippet(tools, "Hello", "echo hello {{who|world|you}}", true);
  const row = tools.getByRole("listitem", { name: "Hello" });
  await row.getByText("Host").waitFor();
  await row.getByRole("button", { name: "Fill in and run" }).click();
  const dialog = runDialog("Hello");
  await dialog.getByLabel("who", { exact: true }).selectOption("you");
  await dialog.getByRole("button", { name: "Run", exact: true }).click();
  await screenHas(alpha, /^hello you$/m, "hello you");

  const beta = await open("beta");
  const other = await panel(beta, "Snippets");
  await other.getByRole("listitem", { name: "Into qv" }).waitFor();
  assert.equal(await other.getByRole("listitem", { name: "Hello" }).count(), 0);

  await (await panel(alpha, "Snippets")).getByRole("listitem", { name: "Hello" }).getByRole("button", { name: "Fill in and run" }).click();
  assert.equal(await runDialog("Hello").getByLabel("who", { exact: true }).inputValue(), "you");
  await runDialog("Hello").getByRole("button", { name: "Cancel" }).click();
});

test("a run in three sessions asks first and each prints its own host and port; typing into them runs nothing", async () => {
  const alpha = pane("alpha");
  const beta = pane("beta");
  const gamma = await open("gamma");
  const tools = await panel(alpha, "Snippets");
  await saveSnippet(tools, "Where", "echo at-{{host}}:{{port}}", false);
  const row = tools.getByRole("listitem", { name: "Where" });
  await row.hover();
  await row.getByRole("button", { name: "Run on several sessions" }).click();
  const dialog = runDialog("Where");
  for (const name of ["beta", "gamma"]) await dialog.getByRole("checkbox", { name, exact: true }).check();
  await dialog.getByRole("button", { name: "Run in 3" }).click();
  const ask = page.getByRole("dialog", { name: 'Run "Where" in 3 sessions?' });
  await ask.getByText("The command runs in each of these sessions straight away.").waitFor();
  await ask.getByRole("button", { name: "Run in 3 sessions" }).click();
  const at = (d) => new RegExp(`^at-${ADDR.replace(/\./g, "\\.")}:${d.port}$`, "m");
  await screenHas(alpha, at(sshds.one), "alpha's own address");
  await screenHas(beta, at(sshds.two), "beta's own address");
  await screenHas(gamma, at(sshds.one), "gamma's own address");

  const printed = async (p) => ((await textOf(p)).match(/^at-/gm) ?? []).length;
  const before = await Promise.all([alpha, beta, gamma].map(printed));
  await row.hover();
  await row.getByRole("button", { name: "Run on several sessions" }).click();
  for (const name of ["beta", "gamma"]) await dialog.getByRole("checkbox", { name, exact: true }).check();
  await dialog.getByRole("button", { name: "Type only" }).click();
  await page.getByRole("dialog", { name: 'Type "Where" in 3 sessions?' }).getByRole("button", { name: "Type into 3 sessions" }).click();
  for (const p of [beta, gamma]) await screenHas(p, /\$ echo at-127\.0\.0\.2:\d+$/m, "the typed line");
  assert.deepEqual(await Promise.all([alpha, beta, gamma].map(printed)), before);
  for (const p of [alpha, beta, gamma]) await clearLine(p);
});

test("a folder snippet with its own cd types no second one", async () => {
  const gamma = pane("gamma");
  await zoom(gamma);
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Snippets" }).click();
  const drawer = page.getByRole("complementary", { name: "Snippets" });
  await drawer.getByText("Runs in gamma").waitFor();
  await drawer.getByRole("listitem", { name: "Into qv" }).getByRole("button", { name: "Run in terminal" }).click();
  await drawer.waitFor({ state: "detached" });
  // The lines go out one after the other, so the shell may echo one before its prompt shows.
  await screenHas(gamma, new RegExp("^(\\$ )?" + homes.one + "/qv$", "m"), "the folder printed");
  assert.doesNotMatch(await textOf(gamma), /^(\$ )?cd ~\/qv$/m);
});

test("the drawer's Insert types a shell command without running it", async () => {
  const beta = pane("beta");
  await zoom(beta);
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Snippets" }).click();
  const drawer = page.getByRole("complementary", { name: "Snippets" });
  await drawer.getByRole("tab", { name: "Shell" }).click();
  await drawer.getByText("Runs in beta. Insert types the command without pressing Enter.").waitFor();
  await drawer.getByRole("listitem", { name: "Top memory processes" }).getByRole("button", { name: "Insert" }).click();
  await screenHas(beta, /\$ ps aux --sort=-%mem \| head -n 10$/m, "the inserted command");
  assert.doesNotMatch(await textOf(beta), /^USER +PID/m);
  await page.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });
  await clearLine(beta);
});

test("quoting in bash, dash, zsh and an SSH session", async () => {
  const beta = pane("beta");
  await saveSnippet(await panel(beta, "Snippets"), "Show", "printf '<%s>\\n' {{v}}", false);
  // A zoomed pane hides the others from the page.
  if (await zoomOut().count()) await zoomOut().first().click();
  const ids = await page.$$eval("[data-pane-id]", (els) => els.map((e) => e.dataset.paneId));
  await page.getByRole("button", { name: "New local terminal" }).first().click();
  const id = await waitFor(
    () => page.$$eval("[data-pane-id]", (els, known) => els.map((e) => e.dataset.paneId).find((x) => !known.includes(x)), ids),
    "a new local pane",
  );
  const local = page.locator(`[data-pane-id="${id}"]`);
  await screenHas(local, /[$#]$/m, "a local prompt");
  await zoom(local);
  const show = async (p, value, quote) => {
    const tools = await panel(p, "Snippets");
    await tools.getByRole("listitem", { name: "Show" }).getByRole("button", { name: "Fill in and run" }).click();
    const dialog = runDialog("Show");
    await dialog.getByLabel("v", { exact: true }).fill(value);
    await dialog.getByRole("checkbox", { name: "Quote" }).setChecked(quote);
    await dialog.getByRole("button", { name: "Run", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
  };
  const shells = [
    ["bash", null],
    ["dash", "exec dash"],
    ["zsh", "exec zsh -f"],
  ];
  for (const [shell, start] of shells) {
    if (start) {
      await local.locator(".xterm").click();
      await page.keyboard.type(start + "\n");
      // Lines typed while the old shell still reads raw keys never end a line for the new one:
      // the next line waits for the new shell's prompt.
      await waitFor(async () => {
        const text = (await textOf(local)).trimEnd();
        return /\n.*[$#%>]$/.test(text.slice(text.lastIndexOf(start) + start.length));
      }, shell + "'s prompt", 20_000);
      await page.keyboard.type(`echo now-${shell}\n`);
      await screenHas(local, new RegExp(`^now-${shell}$`, "m"), shell + " started");
    }
    const marks = ((await textOf(local)).match(/^<a'b c>$/gm) ?? []).length;
    await show(local, "a'b c", true);
    await waitFor(async () => ((await textOf(local)).match(/^<a'b c>$/gm) ?? []).length > marks, "quoted in " + shell, 20_000);
  }
  await show(local, "x y", false);
  await screenHas(local, /^<x>\n<y>$/m, "two words unquoted");
  await zoom(beta);
  await show(beta, "a'b c", true);
  await screenHas(beta, /^<a'b c>$/m, "quoted over SSH");
});

test("packs on real tools: df, a typed-only service status, a cancelled restart, git and tmux", async () => {
  const alpha = pane("alpha");
  await zoom(alpha);
  const tools = await panel(alpha, "Tools");
  const packs = tools.getByRole("tablist", { name: "Command packs" });
  await packs.getByRole("tab", { name: "System" }).click();
  await tools.getByRole("listitem", { name: "Disk space" }).getByRole("button", { name: "Run", exact: true }).click();
  await screenHas(alpha, /^Filesystem +Size +Used/m, "df's header");

  const status = tools.getByRole("listitem", { name: "Service status" });
  await status.hover();
  await status.getByRole("button", { name: "Type into terminal without running" }).click();
  const ask = page.getByRole("dialog", { name: "Service status" });
  await ask.locator("input").fill("my svc");
  await ask.getByRole("button", { name: "Type in" }).click();
  await screenHas(alpha, /\$ +systemctl status 'my svc' --no-pager$/m, "the typed status command");
  await clearLine(alpha);

  const before = await textOf(alpha);
  await tools.getByRole("listitem", { name: "Restart service" }).getByRole("button", { name: "Review and run" }).click();
  const service = page.getByRole("dialog", { name: "Restart service", exact: true });
  await service.locator("input").fill("nginx");
  await service.getByRole("button", { name: "Next" }).click();
  const sure = page.getByRole("dialog", { name: "Restart service?", exact: true });
  await sure.getByText("sudo systemctl restart nginx").waitFor();
  await sure.getByRole("button", { name: "Cancel" }).click();
  await sure.waitFor({ state: "detached" });
  assert.equal(await textOf(alpha), before);

  await alpha.locator(".xterm").click();
  await page.keyboard.type("cd ~/repo\n");
  await packs.getByRole("tab", { name: "Git" }).click();
  await tools.getByRole("listitem", { name: "Status", exact: true }).getByRole("button", { name: "Run", exact: true }).click();
  await screenHas(alpha, /^## No commits yet on trunk$/m, "git's branch line");

  await packs.getByRole("tab", { name: "tmux" }).click();
  await tools.getByRole("listitem", { name: "Attach or Create a Session" }).getByRole("button", { name: "Fill in and run" }).click();
  const name = page.getByRole("dialog", { name: "Attach or Create a Session" });
  assert.equal(await name.locator("input").inputValue(), "main");
  await name.getByRole("button", { name: "Run", exact: true }).click();
  await waitFor(() => {
    try {
      return /^main: /m.test(tmux("ls"));
    } catch {
      return false;
    }
  }, "tmux lists main", 20_000);
  tmux("kill-server");
});

const sftpRequests = () => readFileSync(sftpLog, "utf8");
const opendirs = () => (sftpRequests().match(/opendir "\/usr\/local\/cpanel"/g) ?? []).length;

test("cPanel: found and offered, not found and checked once, unreadable and said so", async () => {
  const cp = await open("cp");
  const tools = await panel(cp, "Tools");
  await tools.getByText("This host runs cPanel.").waitFor({ timeout: 20_000 });
  await tools.getByRole("button", { name: "Show cPanel" }).click();
  await tools.getByRole("tab", { name: "cPanel", selected: true }).waitFor();
  await tools.getByText("cPanel found on this host").waitFor();

  const alpha = pane("alpha");
  const plain = await panel(alpha, "Tools");
  await plain.getByRole("tablist", { name: "Command packs" }).getByRole("tab", { name: "cPanel" }).click();
  await plain.getByText("cPanel wasn’t found on this host (no /usr/local/cpanel)").waitFor({ timeout: 20_000 });
  for (let i = 0; i < 3; i++) {
    await plain.getByRole("tab", { name: "History" }).click();
    await plain.getByRole("tab", { name: "Tools" }).click();
    await plain.getByText("cPanel wasn’t found on this host (no /usr/local/cpanel)").waitFor();
  }
  assert.equal(opendirs(), 1, sftpRequests());

  const locked = await open("locked");
  const lockedTools = await panel(locked, "Tools");
  await lockedTools.getByRole("tablist", { name: "Command packs" }).getByRole("tab", { name: "cPanel" }).click();
  const line = lockedTools.getByText(/^Couldn’t check for cPanel: ./);
  await line.waitFor({ timeout: 20_000 });
  assert.match(await line.innerText(), /denied/i);
});

test("Customise tools turns Docker off, which Settings shows and a reload keeps", async () => {
  const alpha = pane("alpha");
  const tools = await panel(alpha, "Tools");
  await tools.getByRole("button", { name: "Customise tools" }).click();
  await tools.getByRole("switch", { name: "Docker" }).click();
  await tools.getByRole("button", { name: "Done" }).click();
  assert.equal(await tools.getByRole("tablist", { name: "Command packs" }).getByRole("tab", { name: "Docker" }).count(), 0);
  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  await page.getByRole("banner").getByRole("button", { name: /^Settings/ }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "Terminal", exact: true }).click();
  const section = settings.locator('[data-setting-id="tool-packs"]');
  assert.equal(await section.getByRole("switch", { name: "Docker" }).getAttribute("aria-checked"), "false");
  assert.equal(await section.getByRole("switch", { name: "Git" }).getAttribute("aria-checked"), "true");
});
