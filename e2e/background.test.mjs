// Background sessions, tmux tracking, the paste warning and reopening at start, against the
// real core, a real sshd on loopback (key sign-in from a default key of the core's profile,
// the host key already known) and real tmux on that host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts } from "./peers/core.mjs";
import { startKeySshd, testUser, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { screenText, waitFor, waitForScreen } from "./peers/terminal.mjs";

const HOST = { id: "host-bg", name: "bg-host", host: REMOTE_LOOPBACK, username: "", authType: "agent", sshBackend: "builtin" };
const ENV = { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "" };

let tmuxDir;
let sshd;
let core;
let browser;
let page;

async function openPage() {
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1100, height: 720 });
  await openApp(page, core.url);
}

async function restart(args = []) {
  const home = core.home;
  await browser.close();
  await core.stop();
  core = await startCore({ args, env: ENV, home });
  await openPage();
}

before(async () => {
  const user = testUser();
  HOST.username = user.name;
  // The host's tmux server is this run's own: the test account is shared with every other test
  // file and with a second run beside this one, which use the same session names.
  tmuxDir = mkdtempSync(join(tmpdir(), "quenvel-bg-tmux-"));
  execFileSync("chown", [user.name, tmuxDir]);
  sshd = await startKeySshd({ config: `SetEnv TMUX_TMPDIR=${tmuxDir}` });
  HOST.port = sshd.port;
  core = await startCore({ args: ["--host", HOST.name], env: ENV, home: mkdtempSync(join(tmpdir(), "quenvel-e2e-")) });
  sshd.trust(core.home, [REMOTE_LOOPBACK]);
  saveHosts(core, [HOST]);
  await openPage();
});

after(async () => {
  await browser?.close();
  const home = core?.home;
  await core?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  await sshd?.stop();
  if (tmuxDir) {
    try {
      execFileSync("runuser", ["-u", HOST.username, "--", "env", `TMUX_TMPDIR=${tmuxDir}`, "tmux", "kill-server"], { stdio: "ignore" });
    } catch {
      // no server left
    }
    rmSync(tmuxDir, { recursive: true, force: true });
  }
});

const pane = () => page.locator("[data-pane-id]");
const connectedPane = () => page.locator('[data-pane-id][data-session-status="connected"]');
const dialog = (name) => page.getByRole("dialog", { name });

async function typeLine(text) {
  await connectedPane().locator(".xterm").click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

async function closePane() {
  await pane().getByRole("button", { name: /^Close( session)?$/ }).click();
}

async function bringBack() {
  await page.keyboard.press("Control+Shift+P");
  const palette = dialog("Command palette");
  await palette.getByRole("combobox").fill("Bring back");
  await palette.getByRole("option", { name: /Bring back bg-host/ }).click();
  await connectedPane().waitFor({ timeout: 20_000 });
}

async function keptSnapshot(check, what) {
  let last;
  await waitFor(async () => {
    const { body } = await core.call("load_app_state");
    last = body ? JSON.parse(body).sessionSnapshot : undefined;
    return !!last && check(last);
  }, what, 30_000);
  return last;
}

test("closing the host's tab asks; kept in the background the shell survives Bring back", async () => {
  await connectedPane().waitFor({ timeout: 30_000 });
  await typeLine("QV_MARK=kept-42; echo set-$QV_MARK");
  await waitForScreen(page, /^set-kept-42/m);
  await closePane();
  const ask = dialog("Close bg-host?");
  await ask.waitFor();
  assert.match(
    await ask.textContent(),
    /Keep the connection open in the background: it stays under "Running in the background" in the sidebar, with its output and tunnels, until you bring it back or end it\./,
  );
  await ask.getByText("Remember my choice").click();
  await ask.getByRole("button", { name: "Keep running in the background" }).click();
  await pane().waitFor({ state: "detached" });

  await bringBack();
  await typeLine("echo got-$QV_MARK");
  await waitForScreen(page, /^got-kept-42/m);
});

test("tmux started by typing is tracked; leaving it keeps it listed", async () => {
  await typeLine("tmux kill-session -t qvbar 2>/dev/null; echo tmux-clear");
  await waitForScreen(page, /^tmux-clear/m);
  await typeLine("tmux new -s qvbar");
  await page.locator('[data-pane-id][data-tmux-attached="qvbar"]').waitFor({ timeout: 20_000 });
  await page.locator('[data-pane-id][data-tmux-listed~="qvbar"]').waitFor({ timeout: 20_000 });
  // tmux's own detach key, as the store's detach sends it.
  await page.keyboard.press("Control+B");
  await page.keyboard.press("d");
  await page.locator("[data-pane-id]:not([data-tmux-attached])").waitFor({ timeout: 20_000 });
  await waitForScreen(page, /\[detached \(from session qvbar\)\]/);
  await page.locator('[data-pane-id][data-tmux-listed~="qvbar"]').waitFor();
  await typeLine("tmux kill-session -t qvbar; echo tmux-gone");
  await waitForScreen(page, /^tmux-gone/m);
});

test("a two-line paste into sh asks first; dismissed, nothing is sent", async () => {
  await connectedPane().locator(".xterm").click();
  await page.evaluate(() => {
    const area = document.querySelector("[data-pane-id] .xterm-helper-textarea");
    const data = new DataTransfer();
    data.setData("text/plain", "echo pasted-$((40+2))\necho second\n");
    area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const ask = dialog("Paste 2 lines?");
  await ask.waitFor();
  assert.match(await ask.textContent(), /echo pasted-\$\(\(40\+2\)\)/);
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached" });
  await typeLine("echo after-$((1+1))");
  await waitForScreen(page, /^after-2/m);
  assert.doesNotMatch(await screenText(page), /pasted-42/);
});

test("with the choice remembered, closing keeps the session without asking", async () => {
  await closePane();
  await pane().waitFor({ state: "detached" });
  assert.equal(await page.getByRole("dialog").count(), 0);
  await bringBack();
});

test("a running local terminal closes without asking", async () => {
  const before = await pane().count();
  await page.keyboard.press("Control+Shift+T");
  await waitFor(async () => (await connectedPane().count()) === before + 1, "the local terminal", 20_000);
  const local = page.locator('[data-pane-id][data-session-status="connected"]').last();
  const id = await local.getAttribute("data-pane-id");
  assert.match(id, /^local-/);
  await local.getByRole("button", { name: "Close session" }).click();
  await page.locator(`[data-pane-id="${id}"]`).waitFor({ state: "detached" });
  assert.equal(await page.getByRole("dialog").count(), 0);
});

test("restarting on the same folders reopens and connects the host's session; an empty start reopens nothing", async () => {
  await keptSnapshot((s) => s.workspaces.some((w) => w.sessions.some((e) => e.hostId === HOST.id)), "the host in the snapshot");
  await restart();
  await connectedPane().waitFor({ timeout: 30_000 });
  assert.equal(await pane().count(), 1);
  assert.equal(await page.getByRole("dialog").count(), 0);

  await page.getByRole("button", { name: /^Settings/ }).click();
  const settings = dialog("Settings");
  await settings.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "Terminal", exact: true }).click();
  await settings.getByLabel("When Quenvel starts").selectOption("empty");
  await keptSnapshot((s) => s.workspaces.length === 0, "an empty snapshot");
  await restart();
  assert.equal(await pane().count(), 0);
});
