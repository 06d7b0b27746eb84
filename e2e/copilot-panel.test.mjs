// The Viruz panel on the real core, tried as a new user would: a built-in SSH session to a real
// sshd on 127.0.0.2, the title bar's Viruz button, a quick prompt after "/", Enter, and Run on
// the proposed df step, which types it into that terminal and reads its exit status and output.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "./peers/keyHost.mjs";
import { waitFor, waitForScreen } from "./peers/terminal.mjs";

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
