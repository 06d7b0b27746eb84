// The AI guardrails section as a new user meets it, rendered into the real page served by the
// real core (no dialog shows it yet), with the vault kept by a real keyring: patterns and lists
// kept over a reload, the switches, the service switched off under Services, and the guard's
// redaction of a saved password and of a custom pattern's match.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { closeSettings, settingsDialog } from "./peers/settings.mjs";

const VAULT_PASSWORD = "Vault-Pass-7731";
let keyring, core, browser, page;

before(async () => {
  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env } });
  browser = await launchBrowser({ args: HOOKED_BROWSER_ARGS });
  page = await browser.context.newPage();
  await usePageHooks(page, core.origin);
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
});

const section = () => page.locator("#zuziz-settings-ai-guard");

async function mountSection() {
  await page.evaluate(() => {
    const el = document.createElement("div");
    el.id = "guard-host";
    el.style.cssText = "position:fixed;right:0;bottom:0;width:640px;max-height:70vh;overflow:auto;z-index:1;background:var(--color-bg, #111);padding:12px";
    document.body.appendChild(el);
    window.QuenvelPage.mount(el, "AiGuardrailsSection");
  });
  await section().waitFor();
}

const storedGuard = () => page.evaluate(() => JSON.parse(localStorage.getItem("brastonel_app_settings") ?? "{}").aiGuard ?? null);

test("patterns and lists are kept over a reload; the switches and the service hide what they govern", async () => {
  await mountSection();
  const s = section();
  await s.getByLabel("Pattern name").fill("Employee ID");
  await s.getByLabel("Regular expression").fill("EMP-\\d{5}");
  await s.getByRole("button", { name: "Add", exact: true }).click();
  await s.getByRole("button", { name: "Remove Employee ID" }).waitFor();

  // A pattern the engine refuses: its own message, and nothing added.
  const engine = await page.evaluate(() => {
    try {
      new RegExp("(", "g");
    } catch (e) {
      return e.message;
    }
  });
  await s.getByLabel("Regular expression").fill("(");
  await s.getByRole("button", { name: "Add", exact: true }).click();
  await s.getByText(engine, { exact: true }).waitFor();
  assert.equal(await s.getByLabel("Regular expression").getAttribute("aria-invalid"), "true");
  await s.getByLabel("Regular expression").fill("");

  await s.getByLabel("Never flag").fill("sudo apt update");
  await s.getByLabel("Always flag").click();
  await s.getByLabel("Always flag").fill("/terraform\\s+apply/");
  await s.getByLabel("Pattern name").click();
  await waitFor(async () => (await storedGuard())?.denylist?.length === 1, "the lists stored");
  assert.deepEqual(await storedGuard(), {
    redactSecrets: true,
    customPatterns: [{ label: "Employee ID", pattern: "EMP-\\d{5}" }],
    checkCommands: true,
    allowlist: ["sudo apt update"],
    denylist: ["/terraform\\s+apply/"],
  });

  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  await mountSection();
  assert.equal(await s.getByLabel("Never flag").inputValue(), "sudo apt update");
  assert.equal(await s.getByLabel("Always flag").inputValue(), "/terraform\\s+apply/");
  await s.getByRole("button", { name: "Remove Employee ID" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.QuenvelPage.guard.guardCommandRisk("terraform apply -auto-approve")), {
    level: "danger",
    reasons: ["Matches your denylist (/terraform\\s+apply/)"],
  });

  // A password saved in the vault, hidden with the pattern's match.
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await win.getByRole("button", { name: "Add password" }).click();
  await win.getByLabel("Password", { exact: true }).fill(VAULT_PASSWORD);
  await win.locator('[data-vault-editor="password"]').getByRole("button", { name: "Add password" }).click();
  await waitFor(() => page.evaluate((pw) => window.QuenvelPage.guard.vaultSecretValues().includes(pw), VAULT_PASSWORD), "the password in the vault", 20_000);
  // The store holds the value before its write is done; the editor leaves once it is saved.
  await win.locator("[data-vault-editor]").waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await win.waitFor({ state: "detached" });
  const redacted = await page.evaluate((pw) => window.QuenvelPage.guard.guardRedact(`login ${pw} for EMP-12345`), VAULT_PASSWORD);
  assert.deepEqual(redacted, { text: "login [REDACTED:vault-secret] for [REDACTED:employee-id]", count: 2, kinds: { "vault-secret": 1, "employee-id": 1 } });

  await s.getByRole("switch", { name: "Hide secrets" }).click();
  await s.getByText("Extra patterns to hide").waitFor({ state: "detached" });
  assert.equal((await storedGuard()).redactSecrets, false);

  await page.getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await page.locator('[data-setting-id="service:ai-guard"]').getByRole("switch", { name: "AI guardrails" }).click();
  await section().waitFor({ state: "detached" });
  await closeSettings(page);
  assert.equal(await settingsDialog(page).count(), 0);
  assert.equal(await page.evaluate(() => window.QuenvelPage.guard.guardCommandRisk("rm -rf /")), null);
});
