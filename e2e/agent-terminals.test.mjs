// Agents in terminals tried as a new user would, on the real core in headless Chromium: the
// Agent hub switched on in the services, "Launch agent" from the palette opening a built-in SSH
// session to a real sshd on 127.0.0.2 (a throwaway user with a scratch HOME holding the scripted
// stand-in agents), the stand-in's screens followed into its record and answered from the page,
// the host probe and an install line; and a local bash session where an Aider typed behind a
// variable is followed as Aider, Codex, Gemini CLI and OpenCode are answered, a launch with
// Enter off only types, and Claude Code inside tmux is followed until it exits.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, cpSync, mkdirSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, answerConnectQuestions, PASSWORD_ONLY } from "./peers/sshd.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";
import { closeSettings } from "./peers/settings.mjs";
import { runFromPalette, typeInPane } from "./peers/pageActions.mjs";

const ADDR = "127.0.0.2";
const CLI = new URL("../tests/agents/cli/", import.meta.url).pathname;
let user, home, sshd, core, browser, page, localLog, localId;

before(async () => {
  user = testUser();
  home = mkdtempSync(join(tmpdir(), "quenvel-agents-"));
  chmodSync(home, 0o755);
  cpSync(CLI, join(home, "cli"), { recursive: true });
  writeFileSync(join(home, ".profile"), `PATH="$HOME/cli/bin:$PATH"; export PATH\nQUENVEL_STANDIN_LOG="$HOME/standin.log"; export QUENVEL_STANDIN_LOG\nPS1='$ '\n`);
  execFileSync("chown", ["-R", user.name, home]);
  sshd = await startSshd(`${PASSWORD_ONLY}\nSetEnv HOME=${home}\nListenAddress ${ADDR}`);
  localLog = join(mkdtempSync(join(tmpdir(), "quenvel-agents-local-")), "standin.log");
  core = await startCore({
    env: { SHELL: "/bin/bash", PS1: "$ ", ENV: "", PATH: `${CLI}bin:${process.env.PATH}`, QUENVEL_STANDIN_LOG: localLog },
  });
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  saveHosts(core, [{ id: "h1", name: "agentbox", host: ADDR, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", autoReconnect: false }]);
  ({ browser, page } = await openHookedApp(core));
  await page.evaluate(() => (window.agentTerminalsTest = true));
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const record = (id) => page.evaluate((id) => window.QuenvelPage.agents.getState().records[id] ?? null, id);
const activeId = () => page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId);
// A wait that fails with what the page had instead: the record, the session and its tracker.
const statusOf = async (id, want, what = want) =>
  waitFor(async () => ((await record(id))?.status === want ? record(id) : null), `${id} ${what}`, 30_000).catch(async (e) => {
    const seen = await page.evaluate((id) => {
      const t = window.QuenvelPage.agentEngine.trackers.get(id);
      const s = window.QuenvelPage.store.getState().sessions[id];
      const tracker = t && { kind: t.kind, status: t.status, confirmed: t.confirmed, blocked: t.screenDetectBlocked, signal: t.signal, screen: t.lastScreen.trimEnd().slice(-400) };
      return JSON.stringify({ samePage: window.agentTerminalsTest === true, record: window.QuenvelPage.agents.getState().records[id] ?? null, session: s && { status: s.status, history: s.history?.slice(-6) }, tracker });
    }, id);
    throw new Error(e.message + "\n" + seen);
  });
// What the stand-ins got, every chunk of keys and every curl line, run together.
const log = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => (l.startsWith('"') ? JSON.parse(l) : l + "\n")).join("") : "");
const dialog = () => page.getByRole("dialog", { name: "Launch agent" });

const typeInTerminal = (id, text) => typeInPane(page, id, text);

const fromPalette = (query, id) => runFromPalette(page, query, id);

async function openFromPalette() {
  await fromPalette("Launch agent", "tool-launch-agent");
  await dialog().waitFor();
}

async function switchOnHub() {
  if (await page.evaluate(() => window.QuenvelPage.store.getState().settings?.services?.["agent-hub"] === true)) return;
  await page.getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await page.locator('[data-setting-id="service:agent-hub"]').getByRole("switch", { name: "Agent hub" }).click();
  await closeSettings(page);
}

test("a new user switches on the Agent hub, launches Claude Code over SSH, answers its menu and checks the host", async () => {
  await switchOnHub();

  await openFromPalette();
  assert.equal(await dialog().getByLabel("Agent").inputValue(), "snip-claude-agent");
  assert.ok(await dialog().getByText("No session is open. A new one opens to this host.").isVisible());
  await dialog().getByRole("button", { name: "Launch" }).click();
  await waitFor(async () => {
    await answerConnectQuestions(page, user.password);
    return existsSync(join(home, "standin.log")) || (await record(await activeId()));
  }, "the agent to start", 40_000);
  const id = await activeId();
  const first = await waitFor(() => record(id), "the record");
  assert.equal(first.kind, "claude");
  assert.equal(first.name, "Claude Code CLI Agent");
  await statusOf(id, "idle", "waiting");

  await typeInTerminal(id, "/menu");
  const asking = await statusOf(id, "needs-approval");
  assert.deepEqual(asking.prompt.options.map((o) => [o.kind, o.keys]), [["allow", "1"], ["allow-always", "2"], ["deny", "3"]]);
  await page.evaluate(({ id, p }) => window.QuenvelPage.controllerFor(id).respond(id, p, { optionId: "2" }), { id, p: asking.prompt.id });
  await waitFor(() => log(join(home, "standin.log")).includes("/menu\r2"), "the stand-in to get 2");
  await statusOf(id, "done", "going on");

  await page.evaluate((id) => window.QuenvelPage.controllerFor(id).sendMessage(id, "fix\x1b[201~ it"), id);
  await waitFor(() => log(join(home, "standin.log")).includes("\x1b[200~fix[201~ it\x1b[201~"), "the message as one paste");
  await page.evaluate((id) => window.QuenvelPage.controllerFor(id).interrupt(id), id);
  await waitFor(() => /\x1b(?![[\]])/.test(log(join(home, "standin.log")).split("\x1b[201~").pop()), "Escape");

  await typeInTerminal(id, "/hook approval");
  const hooked = await statusOf(id, "needs-approval", "asking by its hook");
  assert.equal(hooked.exact, true);
  await typeInTerminal(id, "/exit");
  await statusOf(id, "exited");

  await openFromPalette();
  await dialog().getByText("Installed on this host (2.1.0).").waitFor({ timeout: 30_000 });
  await dialog().getByRole("tab", { name: "Install CLIs" }).or(dialog().getByRole("radio", { name: "Install CLIs" })).or(dialog().getByRole("button", { name: "Install CLIs" })).first().click();
  await dialog().getByText("Installed agents are marked below").waitFor();
  const claudeRow = dialog().locator('[data-agent-tool="claude-code"]');
  assert.match(await claudeRow.textContent(), /Installed · 2\.1\.0/);
  assert.equal(await dialog().locator('[data-agent-tool="aider"]').getByRole("button").first().textContent(), "Update");
  await claudeRow.getByRole("button", { name: "Update" }).click();
  await waitFor(() => log(join(home, "standin.log")).includes("curl -fsSL https://claude.ai/install.sh"), "the curl stand-in to log the address");
});

test("in a local bash session an Aider typed behind a variable is followed as Aider", async () => {
  await switchOnHub();
  await fromPalette("local terminal", "local-terminal");
  const id = await waitFor(async () => {
    const a = await activeId();
    const s = await page.evaluate((a) => window.QuenvelPage.store.getState().sessions[a], a);
    return s?.status === "connected" && s.isLocalFolder !== true && s.host !== ADDR ? a : null;
  }, "a local session");
  await page.locator(`[data-pane-id="${id}"] .xterm-screen`).waitFor();
  localId = id;
  await typeInTerminal(id, `export PATH="${CLI}bin:$PATH" QUENVEL_STANDIN_LOG="${localLog}"`);
  await typeInTerminal(id, "FOO=1 aider");
  const r = await statusOf(id, "idle", "waiting");
  assert.equal(r.kind, "aider");
  await page.evaluate((id) => window.QuenvelPage.controllerFor(id).interrupt(id), id);
  await typeInTerminal(id, "/exit");
  await statusOf(id, "exited");
  assert.ok(!/\x1b(?![[\]])/.test(log(localLog)), "Aider has no interrupt keys");
});

test("Codex, Gemini CLI and OpenCode typed in that session are read from their screens and answered", async () => {
  const id = localId;
  // OpenCode's signature matches the typed command itself: its banner shows the program has
  // taken the terminal, and keys typed from then on reach it.
  const banners = { codex: ">_ OpenAI Codex", gemini: "Tips for getting started", opencode: "opencode v0.15.2" };
  const rows = () => page.evaluate((id) => Array.from(document.querySelectorAll(`[data-pane-id="${id}"] .xterm-rows > div`)).map((r) => r.textContent), id);
  for (const [kind, banner] of Object.entries(banners)) {
    const from = log(localLog).length;
    const got = () => log(localLog).slice(from);
    await typeInTerminal(id, kind);
    const idle = await statusOf(id, "idle", `${kind} waiting`);
    assert.equal(idle.kind, kind);
    await waitFor(async () => (await rows()).some((r) => r.includes(banner)), `${kind}'s screen`, 30_000);
    await typeInTerminal(id, "/menu");
    const asking = await statusOf(id, "needs-approval", `${kind} asking`);
    assert.deepEqual(asking.prompt.options.map((o) => o.kind), ["allow", "allow-always", "deny"], kind);
    const allow = asking.prompt.options[0];
    await page.evaluate(({ id, p, o }) => window.QuenvelPage.controllerFor(id).respond(id, p, { optionId: o }), { id, p: asking.prompt.id, o: allow.id });
    await waitFor(() => got().includes("/menu\r" + allow.keys), `${kind} to get ${JSON.stringify(allow.keys)}`);
    await statusOf(id, "done", `${kind} going on`);
    await typeInTerminal(id, "/exit");
    await statusOf(id, "exited", `${kind} exited`);
  }
});

test("with Press Enter to start off the launch line waits at the prompt and the session is not tagged", async () => {
  await openFromPalette();
  // The dialog keeps the view it was left in. The launch goes to the active session, whichever
  // of the two the palette left active; the SSH one keeps the first launch's tag.
  await dialog().getByRole("tab", { name: "Launch" }).click();
  const id = await activeId();
  const before = await page.evaluate((id) => window.QuenvelPage.store.getState().sessions[id].activeAgent ?? null, id);
  await dialog().getByRole("switch", { name: /Press Enter to start/ }).click();
  await dialog().getByRole("button", { name: "Launch" }).click();
  await dialog().waitFor({ state: "hidden" });
  // The line waits on the last row, not run: after the prompt, or before it (even before two)
  // when a shell without line editing (dash) leaves typed-ahead text where it was echoed.
  const lastRow = async () => (await paneText(page, id)).trimEnd().split("\n").pop();
  await waitFor(async () => /(?:^|[\s$#])claude(?:[\s$#]|$)/.test(await lastRow()), "the launch line typed at the prompt").catch(async (e) => {
    throw new Error(e.message + "\n" + (await paneText(page, id)).trimEnd());
  });
  assert.deepEqual(await page.evaluate((id) => window.QuenvelPage.store.getState().sessions[id].activeAgent ?? null, id), before);
  assert.equal((await record(id)).status, "exited");
  // The user runs it: the agent then shows under its own name, not the snippet's.
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.press("Enter");
  const r = await statusOf(id, "idle", "waiting");
  assert.deepEqual([r.kind, r.name], ["claude", "Claude Code"]);
  await typeInTerminal(id, "/exit");
  await statusOf(id, "exited");
});

test("the Aider snippet, saved with the agent codex, is followed as Aider", async () => {
  await openFromPalette();
  await dialog().getByLabel("Agent").selectOption("snip-aider-codex");
  // The switch stays as the last launch left it.
  const enter = dialog().getByRole("switch", { name: /Press Enter to start/ });
  if ((await enter.getAttribute("aria-checked")) !== "true") await enter.click();
  const id = await activeId();
  await dialog().getByRole("button", { name: "Launch" }).click();
  await dialog().waitFor({ state: "hidden" });
  const r = await statusOf(id, "idle", "waiting");
  assert.deepEqual([r.kind, r.name], ["aider", "Aider"]);
  await typeInTerminal(id, "/exit");
  await statusOf(id, "exited");
});

test("Claude Code started inside tmux in the local session is followed from its screen", async (t) => {
  const id = localId;
  const server = `qv-agents-${process.pid}`;
  t.after(() => {
    try {
      execFileSync("tmux", ["-L", server, "kill-server"], { stdio: "ignore" });
    } catch {}
  });
  await typeInTerminal(id, `tmux -L ${server} -f /dev/null new-session -s agents`);
  await waitFor(async () => /\[agents\]/.test(await page.locator(`[data-pane-id="${id}"] .xterm-screen`).innerText()), "the tmux status line");
  // tmux's shell is a login shell, which sets its own PATH.
  await typeInTerminal(id, `export PATH="${CLI}bin:$PATH" QUENVEL_STANDIN_LOG="${localLog}"`);
  await typeInTerminal(id, "claude");
  const r = await statusOf(id, "idle", "waiting");
  assert.equal(r.kind, "claude");
  // The outer screen stays tmux's: the exit is read from tmux's status line and the pane's prompt.
  await typeInTerminal(id, "/exit");
  await statusOf(id, "exited");
});
