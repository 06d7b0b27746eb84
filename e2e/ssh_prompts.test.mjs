// The page's host-key and sign-in dialogs against the real core and a real sshd: a built-in
// connect asks about the new host key and the server's keyboard-interactive question, the user
// answers both in the page, and the session's security report names what signed in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser } from "./peers/core.mjs";
import { startSshd, testUser, QUESTIONS_ONLY } from "./peers/sshd.mjs";

let core;
let browser;
let page;
let sshd;
let user;

before(async () => {
  user = testUser();
  sshd = await startSshd(QUESTIONS_ONLY);
  // No agent and no default keys: the server's question is the only way in.
  core = await startCore({ env: { SSH_AUTH_SOCK: "" } });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(core.url);
  await page.waitForSelector('main[data-bridge="connected"]');
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

async function call(command, args) {
  const r = await fetch(`${core.origin}/ipc/${command}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${core.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  return { status: r.status, body: await r.json() };
}

test("a new host key and a sign-in question are answered in the page's dialogs", async () => {
  const created = call("create_ssh_session", {
    sessionId: "e2e-ssh",
    host: "127.1", // 127.0.0.1 itself is this computer's own shell
    port: sshd.port,
    username: user.name,
    cols: 80,
    rows: 24,
    backend: "builtin",
  });

  const hostKey = page.getByRole("alertdialog", { name: "Trust this host?" });
  await hostKey.waitFor({ timeout: 20_000 });
  assert.ok((await hostKey.textContent()).includes(sshd.fingerprint));
  await hostKey.getByRole("button", { name: "Connect and remember" }).click();

  const signIn = page.getByRole("alertdialog", { name: "Password required" });
  await signIn.waitFor({ timeout: 20_000 });
  assert.ok((await signIn.textContent()).includes(`${user.name}@127.1:${sshd.port}`));
  await signIn.locator("input").fill(user.password);
  await signIn.getByRole("button", { name: "Continue" }).click();

  const r = await created;
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(r.body.authMethod.kind, "keyboardInteractive");
  assert.equal(r.body.authMethod.userAnswered, true);
  assert.equal(await page.locator("[data-prompt]").count(), 0);
  assert.match(readFileSync(join(core.home, ".ssh", "known_hosts"), "utf8"), /ssh-ed25519 /);

  const report = await call("get_connection_security", { sessionId: "e2e-ssh" });
  assert.equal(report.status, 200);
  assert.equal(report.body.hops.length, 1);
  const [hop] = report.body.hops;
  assert.equal(hop.port, sshd.port);
  assert.equal(hop.hostKeyFingerprint, sshd.fingerprint);
  assert.deepEqual(hop.authMethod, { kind: "keyboardInteractive", savedPassword: false, userAnswered: true });

  assert.equal((await call("close_terminal_session", { sessionId: "e2e-ssh" })).status, 200);
  assert.equal((await call("get_connection_security", { sessionId: "e2e-ssh" })).body, null);
});
