// The Linux server kit through the panel on the OpenSSH engine against a real sshd at 127.0.0.2,
// as the test account (no sudo): the host's detection, the ops folder and every file written
// through the system ssh client's batch runs, the setup step and the checks in its terminal, and
// removal. Applying again and removal of the other kits on this engine: harness-kits-projects-openssh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { confirmHarness } from "./peers/harnessPanel.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { closePanel, details, kit, kitText, page, panel, preview, projects, startRig, stopRig } from "./harness-kits/rig.mjs";
import { fileTree as tree } from "./peers/fileTree.mjs";

before(startRig);
after(stopRig);

const serverTarget = (sessionId, folder) =>
  waitFor(
    () =>
      page.evaluate((key) => {
        const t = window.QuenvelPage.harnesses.useHarnessTargets.getState().targets[key];
        return t && t.status !== "checking" ? t : null;
      }, `${sessionId}\n${folder}`),
    "the host's detection",
    180_000,
  );

test("the Linux server kit on the OpenSSH engine: the ops folder and its files written through batch runs, the setup step asks, checks run without a sudo prompt, removal leaves only what the setup step made", async () => {
  const id = await openSavedHost(page, "host-openssh");
  await page.evaluate((sessionId) => window.QuenvelPage.harnesses.panel.openHarnessPanel({ sessionId, harnessId: "linux-server" }), id);
  await details("linux-server").waitFor({ timeout: 60_000 });
  // A folder of this test's own in the shared account's home, made by applying.
  const ops = join(projects, "ops");
  await panel().getByRole("textbox", { name: "Ops folder" }).fill(ops);
  await panel().getByRole("button", { name: "Use folder" }).click();
  const target = await serverTarget(id, ops);
  assert.equal(target.status, "ready", target.error);
  assert.ok(target.matches.some((m) => m.id === "linux-server"), JSON.stringify(target.matches));
  assert.equal(existsSync(ops), false);
  await preview("Preview changes");
  assert.match(await confirmHarness(page), /^Applied Linux server \(Ubuntu\/Debian or RHEL family\): \d+ files changed\.$/);
  const manifest = kit("linux-server");
  const landed = tree(ops);
  for (const f of manifest.files) if (f.mode === "managed-file" || f.mode === "create") assert.equal(landed[f.path], kitText("linux-server", f.path), f.path);
  assert.deepEqual(Object.keys(landed).sort(), [...manifest.files.map((f) => f.path), ".quenvel/harness.json"].sort());
  for (const p of ["", ...Object.keys(landed)]) assert.equal(statSync(join(ops, p)).uid, statSync(projects).uid, p);

  await page.evaluate(() => window.QuenvelPage.harnesses.panel.selectHarness("linux-server"));
  await details("linux-server").getByRole("button", { name: "Run in the terminal: Create ops folders (backups, staging)" }).click();
  const question = "Create ops folders (backups, staging)?";
  const ask = page.getByRole("alertdialog", { name: question }).or(page.getByRole("dialog", { name: question }));
  await ask.getByRole("button", { name: "Run" }).click({ timeout: 30_000 });
  await waitFor(() => ["backups", "staging"].every((d) => existsSync(join(ops, d)) && (statSync(join(ops, d)).mode & 0o777) === 0o700), "backups and staging at 700", 60_000);

  await details("linux-server").locator("[data-harness-run-checks]").click();
  const rows = details("linux-server").locator("[data-check-status]");
  const results = await waitFor(async () => {
    const summary = await details("linux-server").locator("[data-harness-summary]").textContent({ timeout: 500 }).catch(() => null);
    return summary ? rows.evaluateAll((els) => els.map((e) => [e.dataset.checkStatus, e.lastElementChild.textContent])) : null;
  }, "the checks to finish", 240_000);
  assert.deepEqual([results[0], results[1], results[3]], [["fail", "Failed (exit 1)"], ["fail", "Failed (exit 1)"], ["pass", "Passed"]]);
  // The terminal is the system ssh's: a sudo that asked would show its prompt there.
  const screen = await page.evaluate((sessionId) => {
    const b = window.QuenvelPage.getTerminal(sessionId).buffer.active;
    return Array.from({ length: b.length }, (_, i) => b.getLine(i)?.translateToString(true) ?? "").join("\n");
  }, id);
  assert.match(screen, /validate-configs\.sh/);
  assert.doesNotMatch(screen, /password for|a password is required/i);

  await preview("Remove…");
  assert.match(await confirmHarness(page), /^Removed Linux server \(Ubuntu\/Debian or RHEL family\): \d+ files changed\.$/);
  // What the setup step made is the user's: it stays, empty.
  assert.deepEqual(readdirSync(ops).sort(), ["backups", "staging"]);
  await closePanel();
});
