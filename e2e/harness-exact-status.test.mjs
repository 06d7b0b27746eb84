// Exact status tried as a new user would, on the real core in headless Chromium against a real
// sshd at 127.0.0.2: Settings > AI > Agent hub, "Set up on this host" for an account of the
// test's own that already has its own agent settings, host alerts to a webhook and then an ntfy
// target on a loopback receiver. The scripted stand-ins of the four agents run the hooks that
// were installed (claude and gemini from their settings, codex its notify program, opencode a
// node process loading the plugin), plain and inside tmux; a curl wrapper records what curl was
// given. Removal gives the user's settings back byte for byte and keeps an edited script.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, appendFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { startKeySshd, throwawayUser } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { settingsDialog } from "./peers/settings.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { typeInPane } from "./peers/pageActions.mjs";

const ADDR = "127.0.0.2";
const CLI = new URL("../tests/agents/cli/bin", import.meta.url).pathname;
const TOKEN = "hook-token-5517";
const until = (fn, what, ms = 60_000) => waitFor(fn, what, ms);
let keyring, core, browser, page, sshd, user, receiver;
const received = [];

// The user's own settings, before Quenvel touches them.
const OWN = {
  ".claude/settings.json": JSON.stringify({ model: "opus", hooks: { PreToolUse: [{ matcher: "Bash", hooks: [{ type: "command", command: "echo mine" }] }] } }, null, 2) + "\n",
  ".codex/config.toml": 'model = "gpt-5"\r\n\r\n[history]\r\npersistence = "none"\r\n',
  ".gemini/settings.json": '{\n    "theme": "Dracula"\n}\n',
};

const asUser = (script) => execFileSync("su", ["-s", "/bin/sh", user.name, "-c", script], { encoding: "utf8" });

before(async () => {
  receiver = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(200).end("{}");
    });
  });
  await new Promise((r) => receiver.listen(0, "127.0.0.1", r));

  user = throwawayUser("qvhk");
  for (const [path, text] of Object.entries(OWN)) {
    mkdirSync(join(user.home, path, ".."), { recursive: true });
    writeFileSync(join(user.home, path), text);
  }
  mkdirSync(join(user.home, ".config/opencode"), { recursive: true });
  mkdirSync(join(user.home, "bin"));
  // Records curl's arguments, then is curl.
  writeFileSync(join(user.home, "bin/curl"), '#!/bin/sh\nprintf "%s\\n" "$*" >> "$HOME/curl-args.log"\nexec /usr/bin/curl "$@"\n', { mode: 0o755 });
  writeFileSync(join(user.home, ".tmux.conf"), "set -g allow-passthrough on\nset -g status off\n");
  execFileSync("chown", ["-R", `${user.name}:`, user.home]);

  sshd = await startKeySshd({ addr: ADDR, config: "Subsystem sftp internal-sftp" });

  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "" } });
  sshd.trust(core.home);
  saveHosts(core, [{ id: "host-hooks", name: "hooks-host", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false }]);
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "agent-hub": true } }));
});

after(async () => {
  if (user) {
    try {
      asUser("TMUX_TMPDIR=$HOME tmux kill-server 2>/dev/null; true");
    } catch {}
  }
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  await keyring?.stop();
  await new Promise((r) => (receiver ? receiver.close(r) : r()));
  user?.remove();
});

const url = (path) => `http://127.0.0.1:${receiver.address().port}${path}`;
// The session's label, which the hooks send along.
const label = () => `${user.name}@${ADDR}`;
const home = (path) => join(user.home, path);
const record = (id) => page.evaluate((id) => window.QuenvelPage.agents.getState().records[id] ?? null, id);
const statusOf = (id, want) =>
  until(async () => {
    const r = await record(id);
    return r?.status === want && r.exact ? r : null;
  }, `${id} ${want}, exact`);

async function openSettingsSection() {
  await page.getByRole("button", { name: /^Settings/ }).click();
  const settings = settingsDialog(page);
  await settings.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "AI" }).click();
  return settings.locator("#settings-agent-hub");
}

async function addTarget(section, service, name, address, token) {
  await section.getByRole("button", { name: "Add target" }).click();
  const editor = page.getByRole("dialog", { name: "Add alert target" });
  await editor.getByLabel("Service").selectOption({ label: service === "ntfy" ? "ntfy" : "Webhook (JSON)" });
  await editor.getByLabel("Name").fill(name);
  await editor.getByLabel(service === "ntfy" ? "Topic URL" : "Webhook URL").fill(address);
  if (token) await editor.getByLabel("Access token (optional)").fill(token);
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
}

const statusDialog = () => page.getByRole("dialog", { name: "Exact status (hooks)" });

async function openStatusDialog(section, button) {
  await section.getByRole("button", { name: button }).click();
  const dialog = statusDialog();
  await page.locator('[data-exact-status="ready"]').waitFor({ timeout: 60_000 });
  return dialog;
}

// A new session to the host with the stand-ins and the curl wrapper first on its PATH.
async function hostSession() {
  const id = await openSavedHost(page, "host-hooks");
  await page.locator(`[data-pane-id="${id}"] .xterm-screen`).waitFor();
  await typeInPane(page, id, `export PATH="$HOME/bin:${CLI}:$PATH" TMUX_TMPDIR="$HOME"; cd ~`);
  return id;
}

// The stand-in reads keys once its screen is up (going raw drops what was typed before).
const started = (id, kind) =>
  until(async () => ((r) => r?.kind === kind && r.status === "idle")(await record(id)), `${kind} idle in ${id}`);

// Runs the agent's installed hooks for the event, through the stand-in's own /fire.
const fire = (id, what) => typeInPane(page, id, "/fire " + what);

// What the host's hooks sent (the page's own alerts come from the core, not from curl).
const posts = () => received.filter((r) => /^curl\//.test(r.headers["user-agent"] ?? ""));

test("set up on this host with host alerts; the four stand-ins report exact status, inside tmux too; removal gives the settings back", async () => {
  const id = await hostSession();

  let section = await openSettingsSection();
  await section.getByText("Alerts outside the app").waitFor();
  await addTarget(section, "webhook", "Hook", url("/hooks/agents"), TOKEN);
  await addTarget(section, "ntfy", "Phone", url("/quenvel_exact_topic"));
  let dialog = await openStatusDialog(section, "Set up on this host");
  assert.match(await dialog.textContent(), new RegExp(`Agents on ${label()} tell Quenvel what they are doing`));
  for (const name of ["Claude Code", "Codex", "Gemini CLI", "OpenCode"]) assert.equal(await dialog.getByRole("checkbox", { name: new RegExp(name) }).isChecked(), true, name);
  await dialog.getByRole("switch", { name: /Host alerts/ }).click();
  const conf = dialog.locator('[data-status-change=".quenvel/agent-notify.conf"]');
  await conf.locator("button.font-mono").click();
  const confText = await conf.textContent();
  assert.match(confText, /url=http:\/\/127\.0\.0\.1:\d+\/…/);
  assert.match(confText, /token=••••••••/);
  assert.ok(!confText.includes(TOKEN) && !confText.includes("/hooks/agents"), confText);
  await dialog.getByRole("button", { name: "Set up", exact: true }).click();
  await dialog.waitFor({ state: "detached", timeout: 60_000 });
  await section.getByText(/hooks-host: Claude Code, Codex, Gemini CLI, OpenCode · host alerts/).waitFor();
  assert.equal(execFileSync("stat", ["-c", "%a", home(".quenvel"), home(".quenvel/agent-notify.conf")], { encoding: "utf8" }), "700\n600\n");
  await page.keyboard.press("Escape");
  await settingsDialog(page).waitFor({ state: "detached" });

  // The launch dialog says so for this host's Claude Code.
  await page.evaluate(() => window.QuenvelPage.store.setState({ isAgentModalOpen: true }));
  const launch = page.getByRole("dialog", { name: "Launch agent" });
  await launch.getByText("Exact status is on for Claude Code on this host.").waitFor();
  await page.evaluate(() => window.QuenvelPage.store.setState({ isAgentModalOpen: false }));

  // Claude Code: two approvals in a row alert once; a usage limit alerts on its own.
  await typeInPane(page, id, "claude");
  await started(id, "claude");
  await fire(id, "PermissionRequest");
  const approved = await statusOf(id, "needs-approval");
  assert.equal(approved.kind, "claude");
  await until(() => posts().length === 1, "the approval's webhook post");
  await fire(id, "PermissionRequest");
  await fire(id, "StopFailure rate_limit");
  await until(() => posts().length === 2, "the usage limit's webhook post");
  const [one, two] = posts();
  assert.equal(one.url, "/hooks/agents");
  assert.equal(one.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(one.headers["content-type"], "application/json");
  assert.deepEqual(JSON.parse(one.body), { source: "quenvel-host", agent: "claude", event: "approval", host: label(), title: `Claude Code needs your approval on ${label()}` });
  assert.equal(JSON.parse(two.body).title, `Claude Code hit a usage limit on ${label()}`);
  await fire(id, "Stop");
  await statusOf(id, "done");
  await typeInPane(page, id, "/exit");

  // Codex through its notify program, Gemini CLI through its hooks, OpenCode through the plugin.
  for (const [agent, approval, other, status] of [
    ["codex", "approval-requested", "agent-turn-complete", "done"],
    ["gemini", "Notification", "BeforeTool run_shell_command", "working"],
    ["opencode", "permission.asked", "session.idle", "done"],
  ]) {
    const s = await hostSession();
    await typeInPane(page, s, agent);
    await started(s, agent);
    await fire(s, approval);
    assert.equal((await statusOf(s, "needs-approval")).kind, agent);
    await fire(s, other);
    await statusOf(s, status);
  }

  // Inside tmux, with allow-passthrough on.
  const t = await hostSession();
  await typeInPane(page, t, "tmux new-session -s hooks");
  // Keys typed before the client is attached could be dropped as it goes raw.
  await until(() => asUser("TMUX_TMPDIR=$HOME tmux list-clients 2>/dev/null; true").trim() !== "", "the tmux client attached");
  await typeInPane(page, t, `export PATH="$HOME/bin:${CLI}:$PATH"; claude`);
  await started(t, "claude");
  await fire(t, "Notification elicitation_dialog");
  await statusOf(t, "needs-input");

  // Then to the ntfy target: the same two approvals in a row send once.
  rmSync(home(".quenvel/agent-notify.last-approval"), { force: true });
  section = await openSettingsSection();
  dialog = await openStatusDialog(section, "Change on this host");
  assert.equal(await dialog.getByRole("switch", { name: /Host alerts/ }).getAttribute("aria-checked"), "true");
  await dialog.getByRole("combobox").selectOption({ label: "Phone" });
  await dialog.getByRole("button", { name: "Update", exact: true }).click();
  await dialog.waitFor({ state: "detached", timeout: 60_000 });
  await page.keyboard.press("Escape");
  await settingsDialog(page).waitFor({ state: "detached" });
  await fire(t, "PermissionRequest");
  await fire(t, "PermissionRequest");
  await fire(t, "StopFailure overloaded");
  const topic = () => posts().filter((p) => p.url === "/quenvel_exact_topic");
  await until(() => topic().length === 2, "the approval's and the error's ntfy posts");
  const [ntfy, error] = topic();
  assert.equal(ntfy.headers.title, "Quenvel");
  assert.equal(ntfy.headers.tags, "robot");
  assert.equal(ntfy.headers["content-type"], "text/plain");
  assert.equal(ntfy.body, `Claude Code needs your approval on ${label()}`);
  assert.equal(error.body, `Claude Code stopped with an error on ${label()}`);

  // curl never saw the address or the token among its arguments.
  const args = readFileSync(home("curl-args.log"), "utf8");
  assert.ok(args.trim().split("\n").length >= 4, args);
  assert.ok(!args.includes("127.0.0.1") && !args.includes(TOKEN) && !args.includes("quenvel_exact_topic") && !args.includes("hooks/agents"), args);

  // An edited script stays; the rest comes out, and the user's settings are as they were.
  appendFileSync(home(".quenvel/agent-hook.sh"), "# my own line\n");
  const edited = readFileSync(home(".quenvel/agent-hook.sh"), "utf8");
  section = await openSettingsSection();
  dialog = await openStatusDialog(section, "Change on this host");
  await dialog.getByRole("button", { name: "Remove from this host" }).click();
  const ask = page.getByRole("alertdialog", { name: "Remove exact status?" }).or(page.getByRole("dialog", { name: "Remove exact status?" }));
  await ask.getByText(`taken out of the agents' settings on ${label()}`).waitFor();
  await ask.getByRole("button", { name: "Remove" }).click();
  await dialog.waitFor({ state: "detached", timeout: 60_000 });
  await until(async () => !(await section.textContent()).includes("hooks-host:"), "the host gone from the summary");
  for (const [path, text] of Object.entries(OWN)) assert.equal(readFileSync(home(path), "utf8"), text, path);
  assert.equal(readFileSync(home(".quenvel/agent-hook.sh"), "utf8"), edited);
  for (const gone of [".quenvel/agent-notify.conf", ".quenvel/agent-status.json", ".config/opencode/plugins/quenvel-agent-status.js"]) assert.equal(existsSync(home(gone)), false, gone);
});
