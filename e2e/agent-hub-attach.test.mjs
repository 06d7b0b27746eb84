// The agent hub's Resume tab joins an agent running in tmux on a real host, on the real core in
// headless Chromium: a real sshd on 127.0.0.2 signs in an account of the test's own, whose tmux
// session "work" has a second window where a pane runs `node` and node's child is the scripted
// `claude` stand-in; a second client (`tmux -C attach`) holds the session. The background scan
// lists the pane as Claude Code with "Attached"; "Attach" attaches this terminal to the session,
// selects that window and pane, and what is typed next reaches the agent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { startKeySshd, throwawayUser } from "./peers/sshd.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { runFromPalette, typeInPane } from "./peers/pageActions.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";
const CLI = new URL("../tests/agents/cli/bin", import.meta.url).pathname;
let core, browser, page, sshd, user, controlClient, tmuxDir;

const asUser = (script) => execFileSync("su", ["-s", "/bin/sh", user.name, "-c", script], { encoding: "utf8" });
const tmux = (args) => asUser(`tmux ${args}`).trim();
const keysLog = () => join(user.home, "keys.log");
// What the stand-in was typed, its chunks joined.
const keysTyped = () =>
  existsSync(keysLog())
    ? readFileSync(keysLog(), "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
        .join("")
    : "";

before(async () => {
  user = throwawayUser("qvat");
  const folder = join(user.home, "proj");
  mkdirSync(folder);
  writeFileSync(join(user.home, ".profile"), `PATH='${CLI}':"$PATH"; PS1='$ '; export PATH PS1; exec bash --norc -i\n`);
  execFileSync("chown", ["-R", `${user.name}:`, user.home]);
  // tmux's own folder for the account where tmux looks (the test machine's /tmp is not open to
  // everyone), so the scan finds the server as it would on any host.
  tmuxDir = `/tmp/tmux-${execFileSync("id", ["-u", user.name], { encoding: "utf8" }).trim()}`;
  rmSync(tmuxDir, { recursive: true, force: true });
  execFileSync("install", ["-d", "-m", "700", "-o", user.name, tmuxDir]);
  // Window 0 a shell, window 1 a shell beside node running the stand-in: the agent's pane is 1.1.
  const node = `exec node -e "require('child_process').spawn('claude', [], { stdio: 'inherit' }).on('exit', (c) => process.exit(c ?? 0))"`;
  asUser(
    `export PATH='${CLI}':"$PATH" QUENVEL_STANDIN_LOG='${keysLog()}'; cd '${folder}' && tmux -f /dev/null new-session -d -s work -x 120 -y 40 && ` +
      `tmux new-window -t work:1 && tmux split-window -t work:1 -h '${node.replace(/'/g, "'\\''")}' && tmux select-window -t work:0`,
  );
  await waitFor(() => / node$/m.test(tmux("list-panes -a -F '#{window_index}.#{pane_index} #{pane_current_command}'")), "node in pane 1.1", 20_000);
  controlClient = spawn("su", ["-s", "/bin/sh", user.name, "-c", "exec tmux -C attach -t work"], { stdio: ["pipe", "ignore", "ignore"] });
  await waitFor(() => tmux("display -p -t work '#{session_attached}'") === "1", "the control client attached");

  sshd = await startKeySshd({ addr: ADDR });
  core = await startCore({ env: { SSH_AUTH_SOCK: "" } });
  sshd.trust(core.home);
  saveHosts(core, [{ id: "h-attach", name: "attach-host", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false }]);
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "agent-hub": true } }));
});

after(async () => {
  controlClient?.kill();
  if (user) {
    try {
      asUser("tmux kill-server 2>/dev/null; true");
    } catch {}
  }
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  user?.remove();
  if (tmuxDir) rmSync(tmuxDir, { recursive: true, force: true });
});

test("Resume lists the agent's tmux pane on the host and Attach joins that pane", async () => {
  const id = await openSavedHost(page, "h-attach");
  await waitFor(async () => /\$ ?$/m.test(await paneText(page, id)), "a prompt on the host", 20_000);
  await runFromPalette(page, "Resume agent work", "agent-resume");
  const dashboard = page.getByRole("dialog", { name: "Agents" });
  const row = dashboard.locator('[data-resume-pane="work:1.1"]');
  await row.waitFor({ timeout: 40_000 });
  const text = await row.innerText();
  assert.match(text, /Claude Code/);
  assert.match(text, /\/proj\b/);
  await row.getByText("Attached", { exact: true }).waitFor();
  assert.equal(await dashboard.locator("[data-resume-pane]").count(), 1, "only the agent's pane is listed");

  await row.getByRole("button", { name: "Attach" }).click();
  await dashboard.waitFor({ state: "detached" });
  await waitFor(() => tmux("display -p -t work '#{session_attached}'") === "2", "this terminal attached to work", 30_000);
  await waitFor(() => tmux("display -p -t work '#{window_index}.#{pane_index}'") === "1.1", "the agent's window and pane selected", 30_000);
  assert.equal(await page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId), id);
  await waitFor(async () => /Welcome to Claude Code/.test(await paneText(page, id)), "the agent's screen in this terminal", 20_000);

  await typeInPane(page, id, "hello from the hub");
  await waitFor(() => keysTyped().includes("hello from the hub"), "the agent got what was typed", 20_000);
});
