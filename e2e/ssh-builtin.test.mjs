// The built-in SSH engine from the page: connect to a real sshd on loopback, accept its new
// host key in the page's dialog, answer the server's keyboard-interactive question in the
// sign-in dialog, run a command in the shell and close the session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { loadBridge } from "./peers/bridge.mjs";
import { startSshd, testUser, QUESTIONS_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";


let core;
let browser;
let page;
let sshd;
let user;

before(async () => {
  user = testUser();
  sshd = await startSshd(
    QUESTIONS_ONLY,
  );
  core = await startCore();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
  await loadBridge(page);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

async function until(fn, what, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("a new host key and a sign-in question are answered in the page; the shell runs and closes", async () => {
  const id = "e2e-builtin";
  await page.evaluate(
    async ({ id, host, port, username }) => {
      const B = window.QuenvelBridge;
      window.__out = "";
      window.__exit = null;
      window.__created = null;
      await B.listenEvent("pty-output-" + id, (t) => (window.__out += t));
      await B.listenEvent("pty-exit-" + id, (p) => (window.__exit = p));
      B.invokeCommand("create_ssh_session", {
        sessionId: id, host, port, username, cols: 100, rows: 30, backend: "builtin", options: null,
      }).then(
        (r) => (window.__created = { ok: r }),
        (e) => (window.__created = { err: e?.message ?? String(e) }),
      );
    },
    { id, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name },
  );

  const hostKey = page.locator('[data-prompt="host-key"]');
  await hostKey.waitFor({ timeout: 20_000 });
  assert.match(await hostKey.innerText(), new RegExp(sshd.fingerprint.replace(/[+/]/g, "\\$&")));
  await hostKey.getByRole("button", { name: "Connect and remember" }).click();

  const signIn = page.locator('[data-prompt="sign-in"]');
  await signIn.waitFor({ timeout: 20_000 });
  await signIn.locator("input").first().fill(user.password);
  await signIn.getByRole("button", { name: "Continue" }).click();

  const created = await until(() => page.evaluate(() => window.__created), "the session to start");
  assert.ok(created.ok, `create_ssh_session failed: ${created.err}`);
  assert.equal(created.ok.authMethod.kind, "keyboardInteractive");
  assert.equal(created.ok.authMethod.userAnswered, true);
  const known = readFileSync(join(core.home, ".ssh", "known_hosts"), "utf8");
  assert.ok(known.includes(`[${REMOTE_LOOPBACK}]:${sshd.port} ssh-ed25519 `), known);

  await page.evaluate((id) => window.QuenvelBridge.invokeCommand("send_terminal_input", {
    sessionId: id, data: "echo \"conn=$SSH_CONNECTION\"\r",
  }), id);
  const pattern = new RegExp(`conn=127\\.0\\.0\\.1 \\d+ 127\\.0\\.0\\.1 ${sshd.port}`);
  await until(async () => pattern.test(await page.evaluate(() => window.__out)), "the command's output");

  const goodbyes = () => (sshd.log().match(/Received disconnect from/g) ?? []).length;
  const before = goodbyes();
  await page.evaluate((id) => window.QuenvelBridge.invokeCommand("close_terminal_session", { sessionId: id }), id);
  await until(() => goodbyes() > before, "the server to log the goodbye", 5_000);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.evaluate(() => window.__exit), null, "a closed session reports no exit");
});
