// Structured mode tried as a new user would, on the real core in headless Chromium: the Agent
// hub switched on, "Launch agent" with "Structured mode (ACP)" starting the scripted stand-in
// adapter (tests/agents/stand_in_agent.py playing a scenario file beside it) in a local session
// and over a built-in SSH session to a real sshd on 127.0.0.2; its turn, tool calls, plan,
// questions, files, queue and cancel in the chat view; the hub's record; and what ends it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, answerConnectQuestions, PASSWORD_ONLY } from "./peers/sshd.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { closeSettings } from "./peers/settings.mjs";
import { runFromPalette } from "./peers/pageActions.mjs";
import { isRunning } from "./peers/processes.mjs";

const ADDR = "127.0.0.2";
const STAND_IN = new URL("../tests/agents/stand_in_agent.py", import.meta.url).pathname;
const SCENARIO = JSON.parse(readFileSync(new URL("../tests/agents/acp_scenario.json", import.meta.url), "utf8"));
let user, scratch, bin, proj, hostHome, sshd, core, browser, page;

// An adapter program: the stand-in under an adapter's name, its scenario beside it.
function installAdapter(folder, name, scenario) {
  mkdirSync(folder, { recursive: true });
  copyFileSync(STAND_IN, join(folder, name));
  chmodSync(join(folder, name), 0o755);
  writeFileSync(join(folder, name + ".scenario.json"), JSON.stringify(scenario));
  rmSync(join(folder, name + ".log"), { force: true });
}

const agentLog = (folder, name) => (existsSync(join(folder, name + ".log")) ? readFileSync(join(folder, name + ".log"), "utf8") : "");
const pidOf = (log) => Number(/started (\d+)/.exec(log)?.[1] ?? 0);

before(async () => {
  user = testUser();
  scratch = mkdtempSync(join(tmpdir(), "quenvel-acp-"));
  chmodSync(scratch, 0o755);
  bin = join(scratch, "bin");
  proj = join(scratch, "proj");
  mkdirSync(join(proj, "src"), { recursive: true });
  writeFileSync(join(proj, "src", "a.ts"), "line1\nline2\nline3\nline4\nline5\n");
  installAdapter(bin, "codex-acp", SCENARIO);

  // The host's account: a HOME of the test's own with ~/proj as a link, adapters in ~/.local/bin.
  hostHome = join(scratch, "host");
  mkdirSync(join(hostHome, "real-proj"), { recursive: true });
  symlinkSync("real-proj", join(hostHome, "proj"));
  writeFileSync(join(hostHome, "real-proj", "notes.txt"), "from the host\n");
  installAdapter(join(hostHome, ".local", "bin"), "claude-agent-acp", {
    prompts: [[{ request: "fs/read_text_file", params: { sessionId: "sess-1", path: "$CWD/notes.txt" } },
      { request: "fs/write_text_file", params: { sessionId: "sess-1", path: "$CWD/out.txt", content: "written on the host\n" } },
      { chunk: "Read and wrote." }, { stop: "end_turn" }]],
  });
  installAdapter(join(hostHome, ".local", "bin"), "codex-acp", { prompts: [[{ stderr: "boom" }, { exit: 1 }]] });
  execFileSync("chown", ["-R", user.name, hostHome]);
  sshd = await startSshd(`${PASSWORD_ONLY}\nSetEnv HOME=${hostHome}\nListenAddress ${ADDR}\nSubsystem sftp internal-sftp`);

  core = await startCore({ env: { SHELL: "/bin/bash", PATH: `${bin}:${process.env.PATH}` } });
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  saveHosts(core, [{ id: "h1", name: "acpbox", host: ADDR, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", autoReconnect: false }]);
  ({ browser, page } = await openHookedApp(core));
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const dialog = () => page.getByRole("dialog", { name: "Launch agent" });
const view = () => page.locator("[data-structured-view]");
const records = () => page.evaluate(() => Object.values(window.QuenvelPage.agents.getState().records).filter((r) => r.source === "acp"));
const activeId = () => page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId);

const fromPalette = (query, id) => runFromPalette(page, query, id);

async function setHub(on) {
  const now = await page.evaluate(() => window.QuenvelPage.store.getState().settings?.services?.["agent-hub"] === true);
  if (now === on) return;
  await page.getByRole("banner").getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await page.locator('[data-setting-id="service:agent-hub"]').getByRole("switch", { name: "Agent hub" }).click();
  await closeSettings(page);
}

async function localSession() {
  await fromPalette("local terminal", "local-terminal");
  return waitFor(async () => {
    const a = await activeId();
    const s = await page.evaluate((a) => window.QuenvelPage.store.getState().sessions[a], a);
    return s?.status === "connected" && s.host !== ADDR ? a : null;
  }, "a local session");
}

// Launch agent from the palette with structured mode on, the adapter chosen and the folder set.
async function launchStructured(label, folder) {
  await fromPalette("Launch agent", "tool-launch-agent");
  await dialog().waitFor();
  const on = dialog().getByRole("switch", { name: /Structured mode \(ACP\)/ });
  await on.waitFor({ timeout: 30_000 });
  if ((await on.getAttribute("aria-checked")) !== "true") await on.click();
  const select = dialog().locator("#acp-adapter");
  await waitFor(async () => (await select.locator("option").allTextContents()).includes(label), `${label} among ${await select.locator("option").allTextContents()}`, 30_000);
  await select.selectOption({ label });
  await dialog().getByLabel("Working directory").fill(folder);
  await dialog().getByRole("button", { name: "Launch" }).click();
  await dialog().waitFor({ state: "detached", timeout: 30_000 });
  await view().waitFor();
}

async function say(name, text) {
  const box = view().getByRole("textbox", { name: "Message " + name });
  await waitFor(async () => !(await box.isDisabled()), "the composer");
  await box.fill(text);
  await box.press("Enter");
}

test("a new user runs Codex in structured mode in a local session: a turn with tools, plan, questions and files, a queue, a cancel, the terminal and back, Stop and close", async () => {
  await setHub(true);
  await localSession();
  await fromPalette("Launch agent", "tool-launch-agent");
  await dialog().getByRole("switch", { name: /Structured mode \(ACP\)/ }).click({ timeout: 30_000 });
  assert.deepEqual(await dialog().locator("#acp-adapter option").allTextContents(), ["Codex (codex-acp)"]);
  assert.equal(
    await dialog().getByText(/^Not installed here: /).textContent(),
    "Not installed here: Claude Code (npm install -g @agentclientprotocol/claude-agent-acp), Gemini CLI (npm install -g @google/gemini-cli)",
  );
  await dialog().getByRole("button", { name: "Cancel" }).click();
  await launchStructured("Codex (codex-acp)", proj);
  const log = () => agentLog(bin, "codex-acp");
  await view().locator('[data-structured-status="Ready"]').waitFor({ timeout: 30_000 });
  assert.match(log(), /"clientInfo":\{"name":"quenvel","title":"Quenvel","version":"0\.1\.0"\}/);
  assert.ok(log().includes(`"cwd":"${proj}"`));

  await say("Codex", "Change src/a.ts");
  await view().getByText("Approval needed: Run tests").waitFor({ timeout: 30_000 });
  assert.equal(await view().locator('[data-item="agent"]').first().textContent(), "I'll change src/a.ts.");
  assert.equal(await view().locator("[data-plan-count]").textContent(), "1/3");
  assert.ok(log().includes('answer fs/read_text_file {"result":{"content":"line3\\nline4"}}'), "the read inside answered at once");
  const [asking] = await records();
  assert.equal(asking.status, "needs-approval");
  assert.equal(asking.prompt.text, "Run tests");
  assert.equal(asking.activity, "Waiting for approval: Run tests");

  await say("Codex", "Then look at the host name");
  await view().getByText("1 message queued until the agent finishes").waitFor();
  await view().getByRole("button", { name: "Allow once" }).click();
  await waitFor(() => log().includes('answer session/request_permission {"result":{"outcome":{"optionId":"allow-once","outcome":"selected"}}}'), "the chosen option");
  await waitFor(() => existsSync(join(proj, "src", "a.ts")) && readFileSync(join(proj, "src", "a.ts"), "utf8") === "one\ntwo\nthree\n", "the write");
  await waitFor(() => log().includes('answer terminal/create {"error":{"code":-32601,"message":"Method not found: terminal/create"}}'), "terminal/create refused");

  // The follow-up asks to read outside the folder; Deny refuses it.
  await view().getByText(`Approval needed: Read a file outside ${proj}?`).waitFor({ timeout: 30_000 });
  const tool = view().locator('[data-item="tool"]').first();
  assert.equal(await tool.getAttribute("data-tool-status"), "completed");
  await tool.locator("summary").click();
  assert.equal(await tool.locator("[data-diff]").textContent(), "src/a.ts +3 -1");
  await view().getByRole("button", { name: "Deny" }).click();
  await waitFor(() => log().includes(`"code":-32000,"message":"The user didn't allow the agent to read /etc/hostname (outside ${proj})"`), "the refusal");
  await view().getByText("Working…").waitFor();
  await view().getByRole("button", { name: "Stop the agent's turn" }).click();
  await view().getByText("Stopped.").waitFor();
  assert.match(log(), /read \{"jsonrpc":"2\.0","method":"session\/cancel","params":\{"sessionId":"sess-1"\}\}/);

  await view().getByRole("button", { name: "Agent output" }).click();
  const output = view().locator("[data-agent-output]");
  await waitFor(async () => /adapter: warming the model up/.test(await output.textContent()), "the agent's standard error");
  assert.match(await output.textContent(), /this line is not JSON/);

  const toggle = page.locator("[data-structured-toggle]");
  assert.equal(await toggle.getAttribute("aria-label"), "Show the terminal");
  await toggle.click();
  await view().waitFor({ state: "detached" });
  assert.equal(await toggle.getAttribute("aria-label"), "Show Codex (structured mode)");
  await toggle.click();
  await view().waitFor();

  const pid = pidOf(log());
  await view().getByRole("button", { name: "Stop and close" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Stop Codex?" }).or(page.getByRole("dialog", { name: "Stop Codex?" }));
  await confirm.getByRole("button", { name: "Stop" }).click();
  await view().waitFor({ state: "detached" });
  await waitFor(async () => (await records()).length === 0, "the agent to leave the hub");
  await waitFor(() => !isRunning(pid), "the adapter to end", 15_000);
});

test("switching the hub off ends a local agent, and so does a reload", async () => {
  await setHub(true);
  await localSession();
  const started = async () => {
    installAdapter(bin, "codex-acp", SCENARIO);
    await launchStructured("Codex (codex-acp)", proj);
    await view().locator('[data-structured-status="Ready"]').waitFor({ timeout: 30_000 });
    return pidOf(agentLog(bin, "codex-acp"));
  };
  let pid = await started();
  await setHub(false);
  await view().waitFor({ state: "detached" });
  await waitFor(() => !isRunning(pid), "the adapter to end with the hub", 15_000);

  await setHub(true);
  pid = await started();
  await page.reload();
  await page.locator("main").waitFor();
  await waitFor(() => !isRunning(pid), "the adapter to end after the reload", 20_000);
});

test("over built-in SSH: ~/proj resolves on the host, files are read and written there, an exit says why, closing the session ends the adapter", async () => {
  await setHub(true);
  const id = await page.evaluate(() => {
    const s = window.QuenvelPage.store.getState();
    return s.createSession(s.savedHosts[0]);
  });
  await waitFor(async () => {
    await answerConnectQuestions(page, user.password);
    return page.evaluate((id) => window.QuenvelPage.store.getState().sessions[id]?.status === "connected", id);
  }, "the SSH session", 40_000);
  const hostBin = join(hostHome, ".local", "bin");
  await launchStructured("Claude Code (claude-agent-acp)", "~/proj");
  const entry = await waitFor(() => page.evaluate(() => Object.values(window.QuenvelPage.acp.getState().agents)[0]?.meta), "the entry");
  assert.equal(entry.cwd, join(hostHome, "real-proj"));
  assert.equal(entry.hostSessionId, id);
  await say("Claude Code", "Read the notes and write out.txt");
  await view().getByText("Read and wrote.").waitFor({ timeout: 30_000 });
  const hostLog = agentLog(hostBin, "claude-agent-acp");
  assert.ok(hostLog.includes('answer fs/read_text_file {"result":{"content":"from the host\\n"}}'), hostLog);
  assert.equal(readFileSync(join(hostHome, "real-proj", "out.txt"), "utf8"), "written on the host\n");
  const claudePid = pidOf(agentLog(hostBin, "claude-agent-acp"));

  await launchStructured("Codex (codex-acp)", "~/proj");
  assert.match(await page.locator("[data-structured-toggle]").textContent(), /^Codex.*\+1$/);
  await view().locator('[data-structured-status="Ready"]').waitFor({ timeout: 30_000 });
  await say("Codex", "go");
  await view().getByText("Codex exited with code 1: boom").waitFor({ timeout: 30_000 });
  assert.equal(await view().locator("[data-structured-status]").textContent(), "Exited");
  assert.equal((await records()).find((r) => r.name === "Codex").status, "exited");
  await view().getByRole("button", { name: "Close" }).click();
  assert.equal(await view().locator('[data-structured-status]').count(), 1, "the other agent shows");

  await page.evaluate((id) => window.QuenvelPage.store.getState().closeSession(id), id);
  await waitFor(async () => (await records()).length === 0, "the records to go");
  await waitFor(() => !isRunning(claudePid), "the adapter on the host to end", 20_000);
});

test("the hub's record of a structured agent asks its question and is answered through its controller", async () => {
  const ask = (callId, title) => ({
    request: "session/request_permission",
    params: { sessionId: "sess-1", toolCall: { toolCallId: callId, title, kind: "execute" },
      options: [{ optionId: "allow-once", name: "Allow once", kind: "allow_once" }, { optionId: "reject", name: "Reject", kind: "reject_once" }] },
  });
  installAdapter(bin, "codex-acp", { prompts: [[ask("call-1", "Run tests"), ask("call-2", "Delete build"), { chunk: "Fine." }, { stop: "end_turn" }], [{ chunk: "Cleaned instead." }, { stop: "end_turn" }]] });
  await setHub(true);
  await localSession();
  await launchStructured("Codex (codex-acp)", proj);
  await view().locator('[data-structured-status="Ready"]').waitFor({ timeout: 30_000 });
  const log = () => agentLog(bin, "codex-acp");
  const asking = (text) => waitFor(async () => (await records()).find((r) => r.status === "needs-approval" && r.prompt?.text === text), `the record asking ${text}`, 30_000);
  // What the record's controller answers, or the error it gives.
  const respond = (r, answer) =>
    page.evaluate(({ id, p, answer }) => window.QuenvelPage.controllerFor(id).respond(id, p, answer).then(() => "ok", (e) => e.message), { id: r.sessionId, p: r.prompt.id, answer });

  await say("Codex", "Tidy up");
  const first = await asking("Run tests");
  assert.deepEqual([first.kind, first.source, first.prompt.kind], ["codex", "acp", "approval"]);
  assert.equal(await respond(first, { optionId: "allow-once" }), "ok");
  await waitFor(() => log().includes('answer session/request_permission {"result":{"outcome":{"optionId":"allow-once","outcome":"selected"}}}'), "the chosen option");
  assert.equal(await respond(first, { optionId: "allow-once" }), "That question was already answered");

  // A reply in words turns the question down, then goes to the agent as the next prompt.
  const second = await asking("Delete build");
  assert.equal(await respond(second, { text: "Keep the build, clean it instead" }), "ok");
  await view().getByText("Cleaned instead.").waitFor({ timeout: 30_000 });
  const denied = log().indexOf('answer session/request_permission {"result":{"outcome":{"optionId":"reject","outcome":"selected"}}}');
  const prompted = log().search(/read \{[^\n]*"method":"session\/prompt"[^\n]*Keep the build, clean it instead/);
  assert.ok(denied >= 0 && prompted > denied, log());
  assert.equal(log().match(/^read [^\n]*"optionId":"reject"/gm).length, 1, "one answer to the second question");

  await view().getByRole("button", { name: "Stop and close" }).click();
  await page.getByRole("alertdialog", { name: "Stop Codex?" }).or(page.getByRole("dialog", { name: "Stop Codex?" })).getByRole("button", { name: "Stop" }).click();
  await waitFor(async () => (await records()).length === 0, "the agent to leave the hub");
});
