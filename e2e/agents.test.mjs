// Agent adapters and background scripts from the page, as a new user meets them: the page in
// headless Chromium on the real core, a built-in session to a real sshd on 127.0.0.2 whose
// account holds the stand-in adapter as ~/.local/bin/codex-acp, and a local session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { loadBridge, pageModuleBundle } from "./peers/bridge.mjs";
import { startSshd, testUser, PASSWORD_ONLY } from "./peers/sshd.mjs";
import { isRunning } from "./peers/processes.mjs";

const HOST = "127.0.0.2";
const STAND_IN = new URL("../tests/agents/stand_in_agent.py", import.meta.url).pathname;
let sshd, core, browser, page, user, home;

async function until(fn, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const sh = (script) => execFileSync("sh", ["-c", script], { encoding: "utf8" });

before(async () => {
  user = testUser();
  home = sh(`getent passwd ${user.name} | cut -d: -f6`).trim();
  // The stand-in where an npm or pip install would put an adapter, and ~/proj through a link.
  sh(`cd ${home} && mkdir -p .local/bin acp-real-proj && cp ${STAND_IN} .local/bin/codex-acp.$$ &&
      mv -f .local/bin/codex-acp.$$ .local/bin/codex-acp && ln -sfn acp-real-proj proj &&
      chown -R ${user.name}: .local acp-real-proj && chown -h ${user.name}: proj`);
  sshd = await startSshd(`${PASSWORD_ONLY}\nListenAddress ${HOST}`);
  core = await startCore();
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${HOST}]:${sshd.port} ${sshd.hostKey}\n`);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
  await loadBridge(page);
  const workflows = await pageModuleBundle("src/agents/store/workflows.ts", "QuenvelWorkflows");
  await page.evaluate(`${workflows}\nwindow.QuenvelWorkflows = QuenvelWorkflows; true`);
  await page.evaluate(async () => {
    window.__acp = [];
    for (const name of ["acp-message", "acp-log", "acp-exit"])
      await window.QuenvelBridge.listenEvent(name, (p) => window.__acp.push({ name, ...p }));
  });
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

const invoke = (command, args) =>
  page.evaluate(
    ({ command, args }) =>
      window.QuenvelBridge.invokeCommand(command, args).then(
        (ok) => ({ ok }),
        (e) => ({ err: e?.message ?? String(e) }),
      ),
    { command, args },
  );

test("an adapter on the host is found, started in ~/proj and answers; scripts fail with git's line; SIGTERM ends the agents", async () => {
  const created = await invoke("create_ssh_session", {
    sessionId: "host", host: HOST, port: sshd.port, username: user.name, password: user.password,
    cols: 100, rows: 30, backend: "builtin", options: null,
  });
  assert.ok(created.ok, `create_ssh_session failed: ${created.err}`);
  assert.ok((await invoke("create_ssh_session", { sessionId: "here", host: "localhost", port: 22, username: "", startupCommand: "bash" })).ok);

  const detected = await invoke("acp_detect", { sessionId: "host" });
  assert.deepEqual(detected.ok.filter((a) => a.agent === "codex"), [
    { agent: "codex", name: "Codex", argv: [`${home}/.local/bin/codex-acp`] },
  ]);

  const hostLog = `${home}/acp-real-proj/agent-${process.pid}.log`;
  const started = await invoke("acp_start", { sessionId: "host", argv: [...detected.ok.find((a) => a.agent === "codex").argv, "--log", hostLog], cwd: "~/proj" });
  assert.ok(started.ok, started.err);
  assert.equal(started.ok.cwd, `${home}/acp-real-proj`);
  assert.match(started.ok.id, /^acp-[0-9a-f-]{36}$/);
  assert.deepEqual(await invoke("acp_send", { id: started.ok.id, message: { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: 1 } } }), { ok: null });
  const reply = await until(
    () => page.evaluate((id) => window.__acp.find((e) => e.name === "acp-message" && e.id === id && e.message.id === 1), started.ok.id),
    "the initialize answer",
  );
  assert.equal(reply.message.result.protocolVersion, 1);

  // A local agent that ignores the end of its input.
  const localLog = join(core.home, "local-agent.log");
  const local = await invoke("acp_start", { sessionId: "here", argv: [STAND_IN, "--ignore-eof", "--log", localLog], cwd: "" });
  assert.ok(local.ok, local.err);
  await until(() => existsSync(localLog) && /started \d+/.test(readFileSync(localLog, "utf8")), "the local agent");

  const failure = await page.evaluate(() =>
    window.QuenvelWorkflows.runWorkflowOk("host", 'cd "$(expand "$1")" && git status', ["~/acp-real-proj"]).then(
      () => "ran",
      (e) => e.message,
    ),
  );
  assert.match(failure, /^fatal: not a git repository/);
  assert.equal(await page.evaluate(() => window.QuenvelWorkflows.runWorkflowOk("host", 'printf "%s" "$1"', ["a b $x"])), "a b $x");

  const pids = [hostLog, localLog].map((f) => Number(/started (\d+)/.exec(readFileSync(f, "utf8"))[1]));
  await core.stop();
  core = null;
  for (const pid of pids) await until(() => !isRunning(pid), `agent ${pid} to end`, 15_000);
});
