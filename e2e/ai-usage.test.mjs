// AI usage and limits on the real core, tried as a new user would: a chat through Anthropic's
// stand-in priced and counted in "AI usage", a monthly budget that alerts and then blocks, a
// custom endpoint's 429 counted down and resent once, Claude Code and Codex logs read from a
// real sshd on 127.0.0.2 by "Scan now", and a scripted Claude in a local bash terminal whose
// limit banner types "continue" at its reset. Notifications are recorded in the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "./peers/keyHost.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { testUser } from "./peers/sshd.mjs";
import { paneIds, paneText, waitFor } from "./peers/terminal.mjs";
import { AI_HOSTS, anthropicRefusesBrowser, anthropicReply, startAiProviders } from "./peers/aiProviders.mjs";

const until = (fn, what) => waitFor(fn, what, 30_000);
const T = new Date().toISOString();

let plan = { anthropic: null, local: null };
let keyring, api, host, page, scanHome, bin;

function writeAgentLogs(home) {
  const claude = join(home, ".claude/projects/-srv-app");
  const codex = join(home, "codex-home/sessions/2026/12/17");
  mkdirSync(claude, { recursive: true });
  mkdirSync(codex, { recursive: true });
  const usage = { input_tokens: 1000, cache_creation_input_tokens: 0, cache_read_input_tokens: 0, output_tokens: 200 };
  writeFileSync(
    join(claude, "s1.jsonl"),
    JSON.stringify({ cwd: "/srv/app", type: "assistant", message: { id: "msg_e2e_1", role: "assistant", model: "claude-opus-5", content: [], usage }, timestamp: T }) + "\n",
  );
  const total = { input_tokens: 300, cached_input_tokens: 100, output_tokens: 50, reasoning_output_tokens: 0 };
  writeFileSync(
    join(codex, "rollout-1.jsonl"),
    [
      { timestamp: T, type: "session_meta", payload: { cwd: "/srv/api" } },
      { timestamp: T, type: "turn_context", payload: { cwd: "/srv/api", model: "gpt-6-codex" } },
      { timestamp: T, type: "event_msg", payload: { type: "token_count", info: { total_token_usage: total, last_token_usage: total } } },
    ].map((l) => JSON.stringify(l) + "\n").join(""),
  );
}

before(async () => {
  const user = testUser();
  scanHome = mkdtempSync(join(tmpdir(), "quenvel-usage-home-"));
  writeAgentLogs(scanHome);
  execFileSync("chown", ["-R", user.name, scanHome]);
  // The scripted Claude: a limit line with a reset a few seconds ahead, then one line read back.
  bin = mkdtempSync(join(tmpdir(), "quenvel-usage-bin-"));
  writeFileSync(join(bin, "claude"), `#!/bin/sh\nprintf 'Claude AI usage limit reached|%s\\n' "$(( $(date +%s) + 15 ))"\nIFS= read -r line\nprintf 'got: %s\\n' "$line"\n`);
  chmodSync(join(bin, "claude"), 0o755);
  keyring = await startKeyring();
  api = await startAiProviders((r) => (r.host === AI_HOSTS.anthropic && r.path === "/v1/messages" ? (anthropicRefusesBrowser(r) ?? plan.anthropic?.(r)) : null));
  api.local.answer((r) => (r.path === "/v1/chat/completions" ? plan.local?.(r) : null));
  host = await openKeyHost({
    env: { ...keyring.env, SHELL: "/bin/bash", ENV: "" },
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
  await host?.close();
  await Promise.all([api?.stop(), keyring?.stop()]);
  for (const d of [scanHome, bin]) if (d) rmSync(d, { recursive: true, force: true });
});

const palette = () => page.getByRole("dialog", { name: "Command palette" });
const settings = () => page.getByRole("dialog", { name: "Viruz settings" });
const usage = () => page.getByRole("dialog", { name: "AI usage" });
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

const closeUsage = async () => {
  await usage().getByRole("button", { name: "Done" }).click();
  await usage().waitFor({ state: "detached" });
};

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
