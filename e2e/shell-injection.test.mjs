// The automatic shell integration line against a real sshd on loopback whose account runs
// bash: typed once per connection and marks follow; never typed into a local terminal nor into
// a session the store reports inside tmux.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { answerConnectQuestions, startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { waitFor, run } from "./peers/terminal.mjs";

const HOST = "bash-host";
let core, browser, page, sshd, user;

before(async () => {
  user = testUser();
  sshd = await startSshd(`${PASSWORD_ONLY}\nForceCommand /bin/bash --norc --noprofile -i\nSetEnv PS1="qv$ "`);
  core = await startCore({ args: ["--host", HOST], env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "" } });
  saveHosts(core, [{ id: "host-bash", name: HOST, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin" }]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis", ...HOOKED_BROWSER_ARGS] });
  page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", smartInput: { shellIntegration: true } });
  await usePageHooks(page, core.origin);
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

const sessions = () => page.evaluate(() => Object.values(window.QuenvelPage.store.getState().sessions).map((s) => ({ id: s.id, host: s.host, status: s.status })));

// Signs in to the saved host (opened at start, and again for each later call) and answers its questions.
async function connected(count) {
  await waitFor(async () => {
    await answerConnectQuestions(page, user.password);
    const remote = (await sessions()).filter((s) => s.host === REMOTE_LOOPBACK && s.status === "connected");
    return remote.length >= count ? remote[count - 1].id : null;
  }, "signed in", 30_000);
  return (await sessions()).filter((s) => s.host === REMOTE_LOOPBACK)[count - 1].id;
}

const inject = (id, inTmux = false) =>
  page.evaluate(
    async ([id, inTmux]) => {
      const P = window.QuenvelPage;
      const sent = P.injectShellIntegration(P.store.getState().sessions[id]);
      if (inTmux)
        P.store.setState((s) => ({ sessions: { ...s.sessions, [id]: { ...s.sessions[id], tmux: { ...(s.sessions[id].tmux ?? {}), inTmux: true } } } }));
      await sent;
    },
    [id, inTmux],
  );

const promptCommand = (id) =>
  page.evaluate(async (id) => (await window.QuenvelPage.executeSessionCommand(id, 'echo "[$PROMPT_COMMAND]"')).output, id);

test("the line is typed once per connection of a remote bash, and marks follow", async () => {
  const id = await connected(1);
  await Promise.all([inject(id), inject(id)]);
  assert.equal(await promptCommand(id), "[__qv_p]");
  await waitFor(() => page.evaluate((id) => window.QuenvelPage.hasCommandMarks(id), id), "marks from the shell");
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await run(page, "(exit 4)");
  const last = () => page.evaluate((id) => window.QuenvelPage.shellIntegrationOf(id).records.filter((r) => r.finished).map((r) => [r.command, r.exitCode]).pop() ?? null, id);
  await waitFor(async () => JSON.stringify(await last()) === JSON.stringify(["(exit 4)", 4]), "the command's mark with its status");

  // A new connection of the session types it again.
  await page.evaluate((id) => window.QuenvelPage.forgetShellIntegration(id), id);
  await inject(id);
  assert.equal(await promptCommand(id), "[__qv_p;__qv_p]");
});

test("nothing is typed into a local terminal or into a session inside tmux", async () => {
  await page.getByRole("button", { name: "New local terminal" }).click();
  const local = await waitFor(async () => (await sessions()).find((s) => s.host !== REMOTE_LOOPBACK && s.status === "connected")?.id, "a local terminal");
  await inject(local);
  assert.equal(await promptCommand(local), "[]");

  await page.evaluate(() => window.QuenvelPage.store.getState().openHost(window.QuenvelPage.store.getState().savedHosts[0], { newSession: true }));
  const second = await connected(2);
  await inject(second, true);
  assert.equal(await promptCommand(second), "[]");
  assert.equal(await page.evaluate((id) => window.QuenvelPage.hasCommandMarks(id), second), false);
});
