// The Viruz panel on the real core, tried as a new user would: a built-in SSH session to a real
// sshd on 127.0.0.2, the title bar's Viruz button, a quick prompt after "/", Enter, and Run on
// the proposed df step, which types it into that terminal and reads its exit status and output.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "./peers/keyHost.mjs";
import { screenText, waitFor, waitForScreen } from "./peers/terminal.mjs";

const DF = "df -h -x tmpfs -x devtmpfs";
let host, page, logDir;
before(async () => {
  logDir = mkdtempSync(join(tmpdir(), "quenvel-panel-audit-"));
  host = await openKeyHost({ settings: { services: { "ai-guard": true, "session-logging": true }, sessionLogging: { folder: logDir } } });
  page = host.page;
});
after(async () => {
  await host?.close();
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
