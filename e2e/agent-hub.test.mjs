// The agent hub's dashboard tried as a new user would, on the real core in headless Chromium:
// the Agent hub switched on under Services, a password saved in the vault (kept by a real
// keyring), a local bash session running the scripted `claude` stand-in, a prompt sent from the
// composer and an approval answered from the "Agents" dialog with a number key; after a reload
// the conversation is in Transcripts with the password hidden. Then the tmux chip and panel of a
// local session against a real tmux server that a second client (`tmux -C attach`) also holds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { closeSettings, settingsDialog } from "./peers/settings.mjs";
import { runFromPalette, typeInPane } from "./peers/pageActions.mjs";

const CLI = new URL("../tests/agents/cli/", import.meta.url).pathname;
const VAULT_PASSWORD = "Hub-Vault-Pass-4471";
let keyring, core, browser, page, scratch, standinLog, tmuxDir, controlClient;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "quenvel-hub-"));
  standinLog = join(scratch, "standin.log");
  tmuxDir = join(scratch, "tmux");
  execFileSync("mkdir", ["-m", "700", tmuxDir]);
  keyring = await startKeyring();
  core = await startCore({
    env: { ...keyring.env, SHELL: "/bin/bash", PS1: "$ ", ENV: "", PATH: `${CLI}bin:${process.env.PATH}`, QUENVEL_STANDIN_LOG: standinLog, TMUX_TMPDIR: tmuxDir },
  });
  ({ browser, page } = await openHookedApp(core));
});

after(async () => {
  controlClient?.kill();
  try {
    execFileSync("tmux", ["kill-server"], { env: { ...process.env, TMUX_TMPDIR: tmuxDir }, stdio: "ignore" });
  } catch {}
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const record = (id) => page.evaluate((id) => window.QuenvelPage.agents.getState().records[id] ?? null, id);
const activeId = () => page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId);
const statusOf = (id, want) => waitFor(async () => ((await record(id))?.status === want ? record(id) : null), `${id} ${want}`, 30_000);
// What the stand-in got, every chunk of keys run together.
const standin = () =>
  existsSync(standinLog) ? readFileSync(standinLog, "utf8").split("\n").filter(Boolean).map((l) => (l.startsWith('"') ? JSON.parse(l) : l + "\n")).join("") : "";
const dashboard = () => page.getByRole("dialog", { name: "Agents" });

const typeInTerminal = (id, text) => typeInPane(page, id, text);

const fromPalette = (query, id) => runFromPalette(page, query, id);

async function localSession(except = []) {
  await fromPalette("local terminal", "local-terminal");
  const id = await waitFor(async () => {
    const a = await activeId();
    const s = await page.evaluate((a) => window.QuenvelPage.store.getState().sessions[a], a);
    return s?.status === "connected" && !except.includes(a) ? a : null;
  }, "a local session", 20_000);
  await page.locator(`[data-pane-id="${id}"] .xterm-screen`).waitFor();
  return id;
}

async function savedTranscripts() {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const req = indexedDB.open("quenvel-agent-hub", 1);
        req.onsuccess = () => {
          const db = req.result;
          if (!db.objectStoreNames.contains("transcripts")) return resolve([]);
          const get = db.transaction("transcripts").objectStore("transcripts").getAll();
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => resolve([]);
        };
        req.onerror = () => resolve([]);
      }),
  );
}

test("a prompt from the composer and an approval from the Agents dialog; after a reload the transcript hides the vault password", async () => {
  await page.getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await page.locator('[data-setting-id="service:agent-hub"]').getByRole("switch", { name: "Agent hub" }).click();
  await closeSettings(page);
  await page.locator("[data-agents-button]").waitFor();

  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const vault = page.locator("[data-vault-window]");
  await vault.getByRole("button", { name: "Add password" }).click();
  await vault.getByLabel("Password", { exact: true }).fill(VAULT_PASSWORD);
  await vault.locator('[data-vault-editor="password"]').getByRole("button", { name: "Add password" }).click();
  await vault.locator("[data-vault-editor]").waitFor({ state: "detached" });
  await waitFor(() => page.evaluate((pw) => window.QuenvelPage.guard.vaultSecretValues().includes(pw), VAULT_PASSWORD), "the password in the vault", 20_000);
  await page.keyboard.press("Escape");
  await vault.waitFor({ state: "detached" });

  const id = await localSession();
  await typeInTerminal(id, `export PATH="${CLI}bin:$PATH" QUENVEL_STANDIN_LOG="${standinLog}"`);
  await typeInTerminal(id, "claude");
  assert.equal((await statusOf(id, "idle")).kind, "claude");
  await page.locator(`[data-agent-chip="${id}"]`).waitFor();

  // The composer opens on its key from the terminal and sends through the agent's controller.
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.press("Control+g");
  const composer = page.getByRole("dialog", { name: "Prompt for Claude Code" });
  await composer.getByLabel("Prompt").fill(`deploy with ${VAULT_PASSWORD} please`);
  await page.keyboard.press("Control+Enter");
  await composer.waitFor({ state: "detached" });
  await waitFor(() => standin().includes("deploy with"), "the prompt at the stand-in");

  await typeInTerminal(id, "/menu");
  await statusOf(id, "needs-approval");
  const button = page.locator("[data-agents-button]");
  await waitFor(async () => /^Agents\s*1$/.test((await button.innerText()).trim()), "the Agents button's badge");
  assert.match(await button.getAttribute("title"), /^1 agent needs you \(.+\)$/);
  await button.click();
  await dashboard().waitFor();
  assert.equal(await dashboard().getByRole("tab", { name: "Needs you 1", exact: true }).getAttribute("aria-selected"), "true");
  await dashboard().locator(`[data-agent-row="${id}"]`).waitFor();
  await dashboard().locator(`[data-answer-panel="${id}"]`).getByRole("button", { name: /Yes/ }).first().waitFor();
  await page.locator("[data-agent-detail]").click({ position: { x: 2, y: 2 } });
  await page.keyboard.press("1");
  await waitFor(() => /\/menu\r[\s\S]*1/.test(standin().split("deploy with").pop()), "the stand-in to get 1");
  await waitFor(async () => (await record(id))?.status !== "needs-approval", "the approval answered");
  await page.keyboard.press("Escape");
  await dashboard().waitFor({ state: "detached" });

  // Saved two seconds after the change, redacted.
  const saved = await waitFor(async () => {
    const list = await savedTranscripts();
    return list.find((t) => t.events.some((e) => e.text === "[REDACTED:vault-secret]")) ?? null;
  }, "the transcript saved", 20_000);
  assert.ok(!JSON.stringify(saved).includes(VAULT_PASSWORD));

  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  await page.locator("[data-agents-button]").click();
  await dashboard().getByRole("tab", { name: "Transcripts", exact: true }).click();
  const row = dashboard().locator(`[data-transcript-row="${saved.id}"]`);
  await row.waitFor();
  await row.click();
  const shown = dashboard().locator(`[data-transcript="${saved.id}"]`);
  await shown.getByText("[REDACTED:vault-secret]").first().waitFor();
  assert.ok(!(await shown.innerText()).includes(VAULT_PASSWORD));
  await dashboard().getByLabel("Search all transcripts").fill("deploy zzznothing");
  await dashboard().getByText("No transcript mentions that.").waitFor();
  await page.keyboard.press("Escape");

  // Settings' "Delete all" empties the store once the user confirms.
  await page.getByRole("button", { name: /^Settings/ }).click();
  await settingsDialog(page).getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "AI" }).click();
  await settingsDialog(page).locator('#settings-agent-hub [data-setting-id="agent-transcripts"]').getByRole("button", { name: "Delete all" }).click();
  const ask = page.getByRole("alertdialog", { name: "Delete all transcripts?" }).or(page.getByRole("dialog", { name: "Delete all transcripts?" }));
  await ask.getByText("Every saved agent conversation on this computer is deleted.").waitFor();
  await ask.getByRole("button", { name: "Delete all" }).click();
  await waitFor(async () => (await savedTranscripts()).length === 0, "the transcripts deleted");
  await closeSettings(page);
});

test("the tmux chip lists this computer's tmux sessions, counts the other client, attaches and shows Current", async () => {
  const env = { ...process.env, TMUX_TMPDIR: tmuxDir };
  execFileSync("tmux", ["-f", "/dev/null", "new-session", "-d", "-s", "hubwork"], { env });
  controlClient = spawn("tmux", ["-C", "attach", "-t", "hubwork"], { env, stdio: ["pipe", "ignore", "ignore"] });
  await waitFor(() => Number(execFileSync("tmux", ["display", "-p", "-t", "hubwork", "#{session_attached}"], { env, encoding: "utf8" }).trim()) === 1, "the control client attached");

  const before = await page.evaluate(() => Object.keys(window.QuenvelPage.store.getState().sessions));
  const id = await localSession(before);
  const chip = page.locator(`[data-pane-id="${id}"] [data-tmux-chip]`);
  await chip.waitFor({ timeout: 30_000 });
  assert.equal((await chip.innerText()).trim(), "tmux 1");
  await chip.click();
  const popover = page.getByRole("dialog", { name: "tmux sessions" });
  const row = popover.locator('[data-tmux-session="hubwork"]');
  await row.waitFor();
  assert.match(await row.innerText(), /1 window[\s\S]*1 other[\s\S]*Attach/);
  await popover.getByText(/^Scanned /).waitFor();
  await row.getByRole("button", { name: "Attach" }).click();
  await popover.waitFor({ state: "detached" });
  await waitFor(async () => (await chip.innerText()).trim() === "hubwork", "the chip inside tmux", 20_000);
  await waitFor(() => Number(execFileSync("tmux", ["display", "-p", "-t", "hubwork", "#{session_attached}"], { env, encoding: "utf8" }).trim()) === 2, "this terminal attached");
  await chip.click();
  await popover.getByText("Attached to hubwork").waitFor();
  await popover.getByRole("button", { name: "Scan again" }).click();
  await waitFor(async () => /Current/.test(await row.innerText()) && /1 other/.test(await row.innerText()), "Current with the other client", 20_000);
  await popover.getByRole("button", { name: "Detach", exact: true }).click();
  await waitFor(async () => (await chip.innerText()).trim() === "tmux 1", "detached", 20_000);
});
