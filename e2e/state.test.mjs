// The page's stored state against the real core: a cold start, a start from the state file
// alone, a disk that refuses writes, and the error screen's cache reset.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { waitFor } from "./peers/terminal.mjs";

const stateFile = (core) => join(core.home, "data", "com.brastonel.client", "brastonel_state.json");

async function openPage(core) {
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await openApp(page, core.url);
  return { browser, page };
}

let core;
before(async () => {
  core = await startCore();
});
after(async () => {
  assert.equal(await core?.stop(), 0);
});

test("a cold start with nothing stored shows the defaults and writes no state", async () => {
  const { browser, page } = await openPage(core);
  try {
    const look = await page.evaluate(() => ({
      font: document.documentElement.style.fontSize,
      spacing: document.documentElement.style.getPropertyValue("--spacing"),
      workspace: document.querySelector("main").dataset.workspaceId,
      // The vault's header alone: a first start writes the header of an empty, unencrypted vault.
      stored: Object.keys(localStorage).filter((k) => k !== "brastonel_vault_meta"),
      vault: localStorage.getItem("brastonel_vault_meta"),
    }));
    assert.deepEqual(look, { font: "14px", spacing: "0.3125rem", workspace: "ws-1", stored: [], vault: '{"version":1,"mode":"unencrypted"}' });
    assert.equal(await page.evaluate(() => document.querySelector("main h2").textContent), "Workspace 1");
  } finally {
    await browser.close();
  }
});

test("with storage empty, the state file alone restores the page and is rewritten", async () => {
  const saved = {
    version: 2,
    workspaces: [
      { id: "ws-1", name: "Workspace 1", layoutMode: "tiling", tilingLayout: "single", sessionIds: [] },
      { id: "ws-9", name: "Ops", layoutMode: "tabs", tilingLayout: "single", sessionIds: ["gone"] },
    ],
    activeWorkspaceId: "ws-9",
    savedHosts: [{ id: "h1", name: "db", host: "db.example", password: "old-secret" }],
    settings: { uiFontSizePx: 18, uiSpacingScale: 0.8, uiDensity: "compact", densityChosen: true },
    lastSavedAt: 5,
    origin: core.origin,
  };
  writeFileSync(stateFile(core), JSON.stringify(saved, null, 2));
  const { browser, page } = await openPage(core);
  try {
    const shown = await page.evaluate(() => ({
      workspace: document.querySelector("main").dataset.workspaceId,
      layout: document.querySelector("main").dataset.layoutMode,
      font: document.documentElement.style.fontSize,
      spacing: document.documentElement.style.getPropertyValue("--spacing"),
      active: localStorage.getItem("brastonel_active_workspace_v1"),
      hosts: JSON.parse(localStorage.getItem("brastonel_saved_hosts")),
    }));
    assert.deepEqual(shown, {
      workspace: "ws-9",
      layout: "tabs",
      font: "18px",
      spacing: "0.2000rem",
      active: "ws-9",
      hosts: [{ id: "h1", name: "db", host: "db.example" }],
    });
    // The merged state goes back to the file at once, whole, with the secret only where it was.
    await page.waitForFunction(() => Number(localStorage.getItem("brastonel_saved_at")) > 0);
    let file;
    for (let i = 0; i < 50; i++) {
      file = JSON.parse(readFileSync(stateFile(core), "utf8"));
      if (file.lastSavedAt > 5) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(file.lastSavedAt > 5, "the file was rewritten");
    assert.equal(file.activeWorkspaceId, "ws-9");
    assert.equal(file.savedHosts[0].password, "old-secret");
    assert.equal(await page.evaluate(() => localStorage.getItem("brastonel_saved_hosts").includes("old-secret")), false);
  } finally {
    await browser.close();
  }
});

test("a state file that cannot be written raises one warning and keeps the old file", async () => {
  const other = await startCore();
  try {
    const text = JSON.stringify({ version: 2, activeWorkspaceId: "ws-1", snippets: ["x"], lastSavedAt: 7 });
    writeFileSync(stateFile(other), text);
    mkdirSync(stateFile(other) + ".tmp"); // the temporary file cannot be made
    const { browser, page } = await openPage(other);
    try {
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      assert.equal(await dialog.locator("h2").textContent(), "Couldn’t save to disk");
      const message = await dialog.locator("p").first().textContent();
      assert.match(message, /^Quenvel couldn’t write its settings file \(Failed to write state: .+\)\. Your changes are kept/);
      assert.equal(readFileSync(stateFile(other), "utf8"), text);
      await dialog.getByRole("button", { name: "OK" }).click();
      assert.equal(await page.getByRole("dialog").count(), 0);
    } finally {
      await browser.close();
    }
  } finally {
    await other.stop();
  }
});

test("the error screen's Reset cache keeps the vault and sync keys and nothing else", async () => {
  const fresh = await startCore(); // no state file that would refill the storage
  const { browser, page } = await openPage(fresh);
  try {
    await page.evaluate(() => {
      localStorage.clear();
      localStorage.setItem("brastonel_vault_meta", "v");
      localStorage.setItem("quenvel_device_sync_state", "d");
      localStorage.setItem("quenvel_agent_bridge_keys", "a");
      localStorage.setItem("brastonel_app_settings", JSON.stringify({ uiFontSizePx: 16 }));
      // A record the page cannot draw: the name is not text.
      localStorage.setItem(
        "brastonel_workspaces_v1",
        JSON.stringify([{ id: "ws-1", name: { broken: true }, layoutMode: "tiling", tilingLayout: "single" }]),
      );
      sessionStorage.setItem("scratch", "s");
    });
    await page.reload();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(await alert.locator("h1").textContent(), "Something went wrong");
    assert.match(await alert.textContent(), /Error: Minified React error #31/);
    // Loading copied the local record into the state file, which would bring it back after the
    // reset; what is under test here is the local copy alone.
    await waitFor(() => existsSync(stateFile(fresh)) && readFileSync(stateFile(fresh), "utf8").includes('"broken"'), "the state file written", 30_000);
    rmSync(stateFile(fresh));
    const reset = alert.getByRole("button", { name: "Reset cache" });
    assert.equal(await reset.getAttribute("title"), "Clears locally cached app state, then reloads");
    await Promise.all([page.waitForEvent("load"), reset.click()]);
    await page.waitForSelector('html[data-hydrated="true"]');
    await page.waitForSelector('main[data-bridge="connected"]');
    const left = await page.evaluate(() => ({
      local: Object.keys(localStorage).sort(),
      session: Object.keys(sessionStorage),
    }));
    assert.deepEqual(left.local, ["brastonel_vault_meta", "quenvel_agent_bridge_keys", "quenvel_device_sync_state"]);
    assert.deepEqual(left.session, ["quenvel_bridge_token"]);
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), "14px");
  } finally {
    await browser.close();
    await fresh.stop();
  }
});
