// The Viruz panel on the real core, tried as a new user would: a built-in SSH session to a real
// sshd on 127.0.0.2, the title bar's Viruz button, a quick prompt after "/", Enter, and Run on
// the proposed df step, which types it into that terminal and reads its exit status and output.
// Then a loopback stand-in for an OpenAI-compatible provider proposes steps that fail, outlast
// the wait or are stopped, gets their results, and works across a local terminal and the SSH one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "./peers/keyHost.mjs";
import { screenText, waitFor, waitForScreen } from "./peers/terminal.mjs";
import { startChatProvider } from "./peers/chatProvider.mjs";

const DF = "df -h -x tmpfs -x devtmpfs";
let host, page, logDir, provider;
before(async () => {
  logDir = mkdtempSync(join(tmpdir(), "quenvel-panel-audit-"));
  provider = await startChatProvider();
  host = await openKeyHost({
    settings: { services: { "ai-guard": true, "session-logging": true, "agent-workflows": true }, sessionLogging: { folder: logDir } },
    preparePage: (p) =>
      p.addInitScript((url) => {
        if (!localStorage.getItem("brastonel_copilot_settings_v1"))
          localStorage.setItem("brastonel_copilot_settings_v1", JSON.stringify({ selectedModel: "playbooks", customBaseUrl: url, customModel: "stand-in" }));
      }, provider.url),
  });
  page = host.page;
});
after(async () => {
  await host?.close();
  await provider?.stop();
  if (logDir) rmSync(logDir, { recursive: true, force: true });
});

test("tried as a new user: the Viruz button, /system-health, and Run on its df step", async () => {
  const button = page.getByRole("button", { name: "Viruz", exact: true });
  assert.equal(await button.getAttribute("title"), "Show Viruz");
  await button.click();
  const panel = page.getByRole("complementary", { name: "Viruz" });
  await panel.waitFor();
  assert.equal(await button.getAttribute("aria-pressed"), "true");
  assert.equal(await button.getAttribute("title"), "Hide Viruz");

  const field = panel.getByLabel(/^Message /);
  await field.fill("/");
  const prompts = panel.getByRole("listbox", { name: "Quick prompts" });
  assert.equal(await prompts.getByRole("option").count(), 4);
  await prompts.getByRole("option", { name: /\/system-health/ }).click();
  assert.equal(await field.inputValue(), "Check system health: memory, disk usage, load, top CPU processes and failed services.");
  await field.press("Enter");

  const df = panel.locator("[data-command-block]").filter({ hasText: "$ " + DF });
  await df.getByText("Run in " + host.user.name + "@127.0.0.2?", { exact: false }).waitFor();
  await df.getByRole("button", { name: "Run", exact: true }).click();
  await panel.locator('[data-command-block][data-status="completed"]').filter({ hasText: "$ " + DF }).waitFor({ timeout: 30_000 });
  assert.equal(await df.locator("[data-block-status]").textContent(), "exit 0");
  const output = await df.locator("[data-block-output]").textContent();
  assert.match(output, /Filesystem/);
  // The same output is in the terminal the step ran in.
  await waitForScreen(page, /Filesystem/, 20_000);

  // The audit log: five proposed steps, then the run and its end, in order.
  const file = await waitFor(() => readdirSync(logDir).find((f) => /^ai-audit-\d{4}-\d{2}\.jsonl$/.test(f)), "the audit file", 20_000);
  const events = await waitFor(() => {
    const lines = readFileSync(join(logDir, file), "utf8").trim().split("\n").map((l) => JSON.parse(l));
    return lines.some((l) => l.event === "finished") ? lines : null;
  }, "the finished record", 20_000);
  assert.deepEqual(events.map((e) => e.event), ["proposed", "proposed", "proposed", "proposed", "proposed", "run", "finished"]);
  const run = events.find((e) => e.event === "run");
  assert.equal(run.mode, "confirm");
  assert.equal(run.command, DF);
  const finished = events.at(-1);
  assert.equal(finished.status, "completed");
  assert.equal(finished.exitCode, 0);
});

test("auto-run waits when the user left text at the prompt, and nothing joined to it runs", async () => {
  const panel = page.getByRole("complementary", { name: "Viruz" });
  await panel.getByRole("button", { name: "New chat" }).click();
  await panel.getByTitle("Confirm: nothing runs until you press Run").click();
  await panel.getByRole("menuitemradio", { name: /^Auto-run/ }).click();
  await panel.getByText("Auto-run is on.", { exact: false }).waitFor();

  await page.locator("[data-pane-id] .xterm").first().click();
  await page.keyboard.type("echo left-here");
  await waitForScreen(page, /echo left-here$/m, 10_000);

  const field = panel.getByLabel(/^Message /);
  await field.fill("/");
  await panel.getByRole("listbox", { name: "Quick prompts" }).getByRole("option", { name: /\/system-health/ }).click();
  await field.press("Enter");
  const first = panel.locator('[data-message-role="assistant"]').last().locator("[data-command-block]").first();
  await first
    .getByText(`Auto-run waits here: The terminal in ${host.user.name}@127.0.0.2 is not at an empty prompt. Press Run if it looks right.`, { exact: true })
    .waitFor({ timeout: 20_000 });
  assert.equal(await panel.locator('[data-message-role="assistant"]').last().locator('[data-command-block]:not([data-status="pending"])').count(), 0);
  assert.doesNotMatch(await screenText(page), /echo left-hereuptime/);
  const lines = readFileSync(join(logDir, readdirSync(logDir).find((f) => f.startsWith("ai-audit-"))), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(lines.filter((l) => l.event === "run").length, 1);
});

const auditLines = () =>
  readFileSync(join(logDir, readdirSync(logDir).find((f) => f.startsWith("ai-audit-"))), "utf8").trim().split("\n").map((l) => JSON.parse(l));
const lastReply = () => page.getByRole("complementary", { name: "Viruz" }).locator('[data-message-role="assistant"]').last();
const step = (command) => lastReply().locator("[data-command-block]").filter({ hasText: "$ " + command });
const statusOf = async (command, status) => {
  await lastReply().locator(`[data-command-block][data-status="${status}"]`).filter({ hasText: "$ " + command }).waitFor({ timeout: 30_000 });
  return step(command).locator("[data-block-status]").textContent();
};
async function interrupt() {
  await page.locator("[data-pane-id] .xterm").first().click();
  await page.keyboard.press("Control+c");
  await waitForScreen(page, /\$ ?$/m, 10_000);
}

test("a provider's steps: exit 1 and Run again, the wait's limit, Stop waiting, and the results sent back", async () => {
  const panel = page.getByRole("complementary", { name: "Viruz" });
  // The text the last case left at the prompt goes.
  await interrupt();
  await panel.getByRole("button", { name: "New chat" }).click();
  await panel.getByTitle("Auto-run: read-only commands run without asking").click();
  await panel.getByRole("menuitemradio", { name: /^Confirm/ }).click();
  await panel.getByTitle("Not an AI model").click();
  await panel.getByRole("menuitemradio", { name: /^Custom OpenAI-compatible/ }).click();

  provider.answer("Try these:\n```bash\nfalse\n```\n```bash\nsleep 30\n```\n```bash\nprintf 'a\\nb\\n'\n```");
  const field = panel.getByLabel(/^Message /);
  await field.fill("check");
  await field.press("Enter");

  await step("false").getByRole("button", { name: "Run", exact: true }).click();
  assert.equal(await statusOf("false", "failed"), "exit 1");
  await step("false").getByRole("button", { name: "Run again" }).click();
  await waitFor(() => auditLines().filter((l) => l.event === "finished" && l.command === "false").length === 2, "the second run of false", 30_000);
  assert.equal(await statusOf("false", "failed"), "exit 1");

  await step("printf").getByRole("button", { name: "Run", exact: true }).click();
  assert.equal(await statusOf("printf", "completed"), "exit 0");
  assert.match(await step("printf").locator("[data-block-output]").textContent(), /a\s*b/);

  await step("sleep 30").getByRole("button", { name: "Run", exact: true }).click();
  await step("sleep 30").getByText("Waiting for exit status in " + host.user.name + "@127.0.0.2").waitFor();
  await step("sleep 30").getByRole("button", { name: "Stop waiting" }).click();
  await step("sleep 30").getByText("Stopped waiting. The command may still be running in the terminal.").waitFor();
  await interrupt();

  // A short wait for the step that outlasts it.
  await panel.getByRole("button", { name: "Viruz settings" }).click();
  const settings = page.getByRole("dialog", { name: "Viruz settings" });
  await settings.getByLabel("Wait for exit status").fill("5");
  await settings.getByRole("button", { name: "Save" }).click();
  await settings.waitFor({ state: "detached" });
  await step("sleep 30").getByRole("button", { name: "Run again" }).click();
  await step("sleep 30").getByText("No exit status after 5s. The command may still be running or waiting for input in the terminal.").waitFor({ timeout: 30_000 });
  assert.equal(await statusOf("sleep 30", "timeout"), "No exit status");
  await interrupt();

  const asked = provider.requests.length;
  provider.answer("Looks fine.");
  await panel.getByRole("button", { name: "Send results to Custom OpenAI-compatible" }).click();
  await waitFor(() => provider.requests.length > asked, "the results sent", 20_000);
  const sent = provider.requests[asked].messages.at(-1).content;
  assert.match(sent, /^Results of commands I ran from your previous reply:\n\$ false\n\(exit status 1\)/);
  assert.ok(sent.includes("$ printf 'a\\nb\\n'\n(exit status 0)"), sent);
  assert.ok(sent.includes("$ sleep 30\n(No exit status after 5s. The command may still be running or waiting for input in the terminal.)"), sent);
});

test("across sessions: the model sees both sessions, a step for the other one waits, a closed session's step fails", async () => {
  const panel = page.getByRole("complementary", { name: "Viruz" });
  await panel.getByRole("button", { name: "Viruz settings" }).click();
  const settings = page.getByRole("dialog", { name: "Viruz settings" });
  await settings.getByRole("switch", { name: /Viruz across sessions/ }).click();
  await settings.getByRole("button", { name: "Save" }).click();
  await settings.waitFor({ state: "detached" });
  await page.keyboard.press("Control+Shift+T");
  const local = page.locator('[data-pane-id^="local-"][data-session-status="connected"]');
  await local.waitFor({ timeout: 20_000 });
  await panel.getByTitle("Confirm: nothing runs until you press Run").click();
  await panel.getByRole("menuitemradio", { name: /^Auto-run/ }).click();

  const sshLabel = host.user.name + "@127.0.0.2";
  let note = "";
  provider.answer((body) => {
    note = body.messages[0].content;
    const alias = note.match(new RegExp("^- (s\\d+): " + sshLabel.replace(/[.]/g, "\\.") + ",", "m"))?.[1] ?? "none";
    return "```bash target=@" + alias.toUpperCase() + "\nuptime\n```\n```bash\npwd\n```";
  });
  const field = panel.getByLabel(/^Message /);
  await field.fill("where am I");
  await field.press("Enter");

  await step("uptime").getByText("Auto-run waits here: It runs in another session. Press Run if it looks right.").waitFor({ timeout: 20_000 });
  assert.match(note, /\n\nThe user has several terminal sessions open in Quenvel:\n- s1: /);
  assert.match(note, /, ACTIVE$/m);
  assert.equal(await step("uptime").getByTitle("Runs in " + sshLabel).textContent(), sshLabel);
  const localLabel = await step("pwd").locator('[title^="Runs in local terminal"]').textContent();
  assert.equal(await step("pwd").getAttribute("data-status"), "pending");

  await panel.getByTitle("Auto-run: read-only commands run without asking").click();
  await panel.getByRole("menuitemradio", { name: /^Confirm/ }).click();
  await local.getByRole("button", { name: "Close session" }).click();
  await local.waitFor({ state: "detached" });
  await step("pwd").getByRole("button", { name: "Run", exact: true }).click();
  assert.equal(await statusOf("pwd", "failed"), "Not run");
  await step("pwd").getByText(`No open session matches ${localLabel} — that session has been closed.`).waitFor();
});
