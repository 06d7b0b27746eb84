// AI usage and limits on the real core, tried as a new user would: a chat through Anthropic's
// stand-in priced and counted in "AI usage", a monthly budget that alerts and then blocks, a
// custom endpoint's 429 counted down and resent once, Claude Code and Codex logs read from a
// real sshd on 127.0.0.2 by "Scan now", and a scripted Claude in a local bash terminal whose
// limit banner types "continue" at its reset. Notifications are recorded in the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "./peers/keyHost.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { testUser } from "./peers/sshd.mjs";
import { paneIds, paneText, waitFor } from "./peers/terminal.mjs";
import { claudeLine, usageView, writeAgentLogs, writeBigClaudeLog, writeClaudeLog } from "./peers/agentLogs.mjs";
import { AI_HOSTS, anthropicRefusesBrowser, anthropicReply, startAiProviders } from "./peers/aiProviders.mjs";

const until = (fn, what) => waitFor(fn, what, 30_000);

let plan = { anthropic: null, local: null };
let keyring, api, host, page, scanHome, bin;

before(async () => {
  const user = testUser();
  scanHome = mkdtempSync(join(tmpdir(), "quenvel-usage-home-"));
  writeAgentLogs(scanHome, user.name);
  // The scripted Claude: a limit line with a reset a few seconds ahead, then one line read back.
  bin = mkdtempSync(join(tmpdir(), "quenvel-usage-bin-"));
  writeFileSync(join(bin, "claude"), `#!/bin/sh\nprintf 'Claude AI usage limit reached|%s\\n' "$(( $(date +%s) + 15 ))"\nIFS= read -r line\nprintf 'got: %s\\n' "$line"\n`);
  chmodSync(join(bin, "claude"), 0o755);
  // This computer's find, which hangs while the test asks it to.
  writeFileSync(join(bin, "find"), `#!/bin/sh\nwhile [ -e "${join(bin, "hang")}" ]; do sleep 1; done\nexec /usr/bin/find "$@"\n`);
  chmodSync(join(bin, "find"), 0o755);
  keyring = await startKeyring();
  api = await startAiProviders((r) => (r.host === AI_HOSTS.anthropic && r.path === "/v1/messages" ? (anthropicRefusesBrowser(r) ?? plan.anthropic?.(r)) : null));
  api.local.answer((r) => (r.path === "/v1/chat/completions" ? plan.local?.(r) : null));
  host = await openKeyHost({
    env: { ...keyring.env, SHELL: "/bin/bash", ENV: "", PATH: `${bin}:${process.env.PATH}` },
    settings: { services: { "ai-usage": true, "agent-hub": true } },
    browserArgs: api.browserArgs,
    sshdConfig: `SetEnv HOME=${scanHome} CODEX_HOME=${scanHome}/codex-home`,
    preparePage: (p) =>
      p.addInitScript(() => {
        window.__notes = [];
        window.Notification = class {
          static permission = "granted";
          static requestPermission = () => Promise.resolve("granted");
          constructor(title, o = {}) {
            window.__notes.push({ title, body: o.body, tag: o.tag });
          }
          close() {}
        };
      }),
  });
  page = host.page;
});
after(async () => {
  rmSync(join(bin, "hang"), { force: true });
  await host?.close();
  await Promise.all([api?.stop(), keyring?.stop()]);
  for (const d of [scanHome, bin]) if (d) rmSync(d, { recursive: true, force: true });
});

const palette = () => page.getByRole("dialog", { name: "Command palette" });
const settings = () => page.getByRole("dialog", { name: "Viruz settings" });
const view = usageView(() => page);
const { usage, projectRow, scanNow } = view;
const panel = () => page.getByRole("complementary", { name: "Viruz" });
const notes = () => page.evaluate(() => window.__notes);
const assistantCount = () => panel().locator('[data-message-role="assistant"]').count();

async function openSettings() {
  await page.keyboard.press("Control+Shift+P");
  await palette().getByRole("combobox").fill("Viruz settings");
  await palette().locator('[data-command-id="tool-zuziz-settings"]').click();
  await settings().waitFor();
}

async function send(text) {
  const field = panel().getByLabel(/^Message /);
  await field.fill(text);
  await field.press("Enter");
}

async function openUsage() {
  await panel().getByRole("button", { name: "More" }).click();
  await panel().getByRole("menuitem", { name: "Usage" }).click();
  await usage().waitFor();
}

const closeUsage = () => view.close();

test("a chat through Anthropic is priced and counted; a monthly budget alerts, then blocks Viruz", async () => {
  plan.anthropic = () => ({ body: anthropicReply("All good.", { usage: { input_tokens: 1000, output_tokens: 500, cache_read_input_tokens: 2000, cache_creation_input_tokens: 100 } }) });
  await openSettings();
  await settings().getByRole("region", { name: "General" }).getByLabel("Model", { exact: true }).selectOption({ label: "Anthropic Claude" });
  await settings().getByRole("region", { name: "Anthropic", exact: true }).getByLabel("API key").fill("sk-ant-e2e-usage");
  const section = settings().getByRole("region", { name: "AI usage and limits" });
  for (const name of ["Watch terminals for usage limits", "Notify when a limit resets"]) assert.equal(await section.getByRole("switch", { name }).getAttribute("aria-checked"), "true");
  const resend = section.getByRole("switch", { name: "Resend Viruz messages after a limit" });
  assert.equal(await resend.getAttribute("aria-checked"), "false");
  await resend.click();
  await settings().getByRole("button", { name: "Save", exact: true }).click();
  await settings().waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Viruz", exact: true }).click();
  await send("How is the disk?");
  await panel().getByText("3.1k in · 500 out · $0.02", { exact: true }).waitFor({ timeout: 30_000 });

  await openUsage();
  const where = `${host.user.name}@127.0.0.2`;
  assert.match(await usage().getByRole("region", { name: "By source" }).textContent(), /Viruz1/);
  assert.match(await usage().getByRole("region", { name: "By host" }).textContent(), new RegExp(where.replace(/\./g, "\\.") + "1"));
  assert.match(await usage().getByRole("region", { name: "By model" }).textContent(), /claude-opus-5 Anthropic13\.1k \/ 500\$0\.02/);
  await usage().getByRole("tab", { name: /Budgets/ }).click();
  await usage().getByLabel("Limit", { exact: true }).fill("0.03");
  await usage().getByLabel("Limit", { exact: true }).press("Enter");
  await usage().getByText("All usage, monthly", { exact: true }).waitFor();
  await closeUsage();

  await send("And the memory?");
  const alert = await until(async () => (await notes()).find((n) => n.title === "Budget used up"), "the budget notification");
  assert.equal(alert.body, "All usage, monthly: $0.04 of $0.03");
  assert.match(alert.tag, /^quenvel-budget-b-[0-9a-z]+-[0-9a-z]{4}$/);

  await openUsage();
  await usage().getByRole("tab", { name: /Budgets/ }).click();
  await usage().getByRole("switch", { name: "Block Viruz requests over budget" }).click();
  await closeUsage();
  const sent = api.requests.length;
  await send("One more?");
  await panel()
    .getByText('Viruz is paused: the budget "All usage, monthly" is used up ($0.04 of $0.03). Raise it, or turn off "Block Viruz requests over budget" in AI usage > Budgets.', { exact: false })
    .waitFor();
  assert.equal(api.requests.length, sent);
  await openUsage();
  await usage().getByRole("tab", { name: /Budgets/ }).click();
  await usage().getByRole("button", { name: "Remove budget" }).click();
  await closeUsage();
});

test("a custom endpoint's 429 with retry-after 3 counts down and is resent once, not again", async () => {
  plan.local = () => ({ status: 429, headers: { "retry-after": "3" }, body: { error: { message: "slow down" } } });
  await openSettings();
  await settings().getByRole("region", { name: "General" }).getByLabel("Model", { exact: true }).selectOption({ label: "Custom OpenAI-compatible" });
  await settings().getByRole("region", { name: "Custom endpoint" }).getByLabel("Base URL").fill(api.local.url + "/v1");
  await settings().getByRole("button", { name: "Save", exact: true }).click();
  await settings().waitFor({ state: "detached" });
  const sent = api.local.requests.length;
  await send("Are you there?");
  const banner = panel().locator('[data-usage-limit="zuziz"]');
  await banner.waitFor();
  assert.match(await banner.locator("[data-usage-limit-title]").textContent(), /^Custom endpoint limit · resets in 0:0[1-3]$/);
  await banner.getByRole("button", { name: "Resend when it resets (on)" }).waitFor();
  await api.local.waitForRequests(sent + 2);
  await banner.getByRole("button", { name: "Resend when it resets (off)" }).waitFor();
  const replies = await assistantCount();
  await banner.waitFor({ state: "detached", timeout: 30_000 });
  assert.equal(await assistantCount(), replies);
  assert.equal(api.local.requests.length, sent + 2);
  const reset = (await notes()).filter((n) => n.tag === "quenvel-usage-limit");
  assert.deepEqual(reset.at(-1), { title: "Custom endpoint limit has reset", body: "Viruz can send again", tag: "quenvel-usage-limit" });
});

test("Scan now reads Claude Code and Codex logs from the SSH host; a subscription shows Plan", async () => {
  await openUsage();
  await usage().getByRole("button", { name: "Scan now" }).click();
  await usage().getByText("Checked 1 host.", { exact: true }).waitFor({ timeout: 60_000 });
  const where = `${host.user.name}@127.0.0.2`;
  await usage().locator(`[data-scan-host="${where}"]`).getByText(/^2 logs/).waitFor();
  const sources = usage().getByRole("region", { name: "By source" });
  assert.match(await sources.textContent(), /Claude Code on your hosts11\.0k \/ 200≈\$0\.01/);
  assert.match(await sources.textContent(), /Codex on your hosts1300 \/ 50/);
  assert.match(await usage().getByRole("region", { name: "By project (CLI agents)" }).textContent(), /app/);
  await usage().getByLabel(`Billing of Claude Code on ${where}`).selectOption({ label: "Subscription (tokens only)" });
  await until(async () => /Claude Code on your hosts11\.0k \/ 200Plan/.test(await sources.textContent()), "Plan for Claude Code");
  await closeUsage();
});

const writeUserLog = (folder, name, text) => writeClaudeLog(scanHome, host.user.name, folder, name, text);

test("a grown log adds only its growth, and a truncated one is read again without counting a seen id twice", async () => {
  const log = writeUserLog("-srv-grow", "g.jsonl", claudeLine("msg_g1", "/srv/grow", 100, 10, 3000));
  await openUsage();
  await scanNow();
  assert.deepEqual((await projectRow("grow")).slice(1, 3), ["1", "100 / 10"]);
  appendFileSync(log, claudeLine("msg_g2", "/srv/grow", 200, 20));
  await scanNow();
  assert.deepEqual((await projectRow("grow")).slice(1, 3), ["2", "300 / 30"]);
  // Shorter than what was read: read from the start; msg_g2 is known, msg_g3 is new.
  writeFileSync(log, claudeLine("msg_g2", "/srv/grow", 200, 20) + claudeLine("msg_g3", "/srv/grow", 400, 40));
  await scanNow();
  assert.deepEqual((await projectRow("grow")).slice(1, 3), ["3", "700 / 70"]);
  await closeUsage();
});

test("a 40 MiB log is read in two windows, one a scan, a record across their edge counted once", async () => {
  writeBigClaudeLog(scanHome, host.user.name);
  await openUsage();
  // The first window ends inside msg_b2: only the lines before it are read and counted.
  await scanNow();
  assert.deepEqual((await projectRow("big")).slice(1, 3), ["1", "10 / 1"]);
  assert.match(await usage().locator(`[data-scan-host="${host.user.name}@127.0.0.2"]`).textContent(), /, 1 still to read · /);
  await scanNow();
  assert.deepEqual((await projectRow("big")).slice(1, 3), ["3", "30 / 3"]);
  assert.doesNotMatch(await usage().locator(`[data-scan-host="${host.user.name}@127.0.0.2"]`).textContent(), /still to read/);
  await closeUsage();
});

test("a scripted Claude's limit in a local bash terminal counts down and gets continue at its reset", async () => {
  const before = await paneIds(page);
  await page.getByRole("button", { name: "New local terminal" }).click();
  const id = await until(async () => {
    const fresh = (await paneIds(page)).find((p) => !before.includes(p));
    return fresh && /[$#] ?$/m.test(await paneText(page, fresh)) ? fresh : null;
  }, "a local shell");
  await page.locator(`[data-pane-id="${id}"] .xterm-screen`).click();
  await page.keyboard.type(`${join(bin, "claude")}`);
  await page.keyboard.press("Enter");
  const banner = page.locator(`[data-pane-id="${id}"] [data-usage-limit="terminal"]`);
  await banner.waitFor();
  assert.match(await banner.locator("[data-usage-limit-title]").textContent(), /^Claude Code limit · resets in 0:[01]\d$/);
  await banner.getByRole("button", { name: 'Type "continue" when it resets (off)' }).click();
  await banner.getByRole("button", { name: 'Type "continue" when it resets (on)' }).waitFor();
  await until(async () => /^got: continue$/m.test(await paneText(page, id)), "the stand-in to get continue");
  await banner.waitFor({ state: "detached" });
  assert.ok((await notes()).some((n) => n.title === "Claude Code limit has reset" && n.body === "The agent can continue"));
});

test("a hanging find puts the time-out on this computer's line while the SSH host scans", async () => {
  writeFileSync(join(bin, "hang"), "");
  // A folder the host script lists with find.
  mkdirSync(join(host.core.home, ".claude/projects"), { recursive: true });
  try {
    await openUsage();
    const where = `${host.user.name}@127.0.0.2`;
    const logs = async () => Number(/ (\d+) logs · /.exec(await usage().locator(`[data-scan-host="${where}"]`).textContent())?.[1]);
    const before = await logs();
    writeUserLog("-srv-late", "l.jsonl", claudeLine("msg_l1", "/srv/late", 1, 1));
    await usage().getByRole("button", { name: "Scan now" }).click();
    // The SSH host is done, with the new log, while this computer's list still waits for its find.
    await until(async () => (await logs()) === before + 1, "the SSH host scanned");
    assert.equal(await usage().locator('[data-scan-host="local"]').textContent(), "local Reading…");
    await usage().getByText("Checked 2 hosts.", { exact: true }).waitFor({ timeout: 120_000 });
    assert.match(await usage().locator('[data-scan-host="local"]').textContent(), /^local .*timed out/);
    assert.match(await usage().locator(`[data-scan-host="${where}"]`).textContent(), / \d+ logs · /);
    await closeUsage();
  } finally {
    rmSync(join(bin, "hang"), { force: true });
  }
});
