// A file dropped on a built-in SSH session's terminal goes up through the transfer queue to a
// real sshd, into the folder the user names; its quoted path is typed at the prompt.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startKeySshd, testUser } from "./peers/sshd.mjs";
import { waitFor, waitForScreen } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";

let sshd;
let core;
let browser;
let page;
let dest;

before(async () => {
  const user = testUser();
  sshd = await startKeySshd({ addr: ADDR, config: "Subsystem sftp internal-sftp" });
  dest = mkdtempSync(join(tmpdir(), "quenvel-pane-up-"));
  chmodSync(dest, 0o777);
  core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "" } });
  sshd.trust(core.home);
  saveHosts(core, [{ id: "host-up", name: "up-host", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false }]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await seedSettings(page, { sessionRestore: "empty" });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (dest) rmSync(dest, { recursive: true, force: true });
});

test("a dropped file uploads to the named folder and its path is typed", async () => {
  await page.locator('[data-sidebar-host="up-host"] > button[data-row-main]').click();
  const pane = page.locator('[data-pane-id][data-session-status="connected"]');
  await pane.waitFor({ timeout: 30_000 });
  await waitForScreen(page, /\$$/m, 20_000);
  await pane.locator("[data-terminal-pane]").evaluate((el) => {
    const dt = new DataTransfer();
    dt.items.add(new File(["it's here\n"], "it's.txt"));
    el.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
    el.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
  });
  const dialog = page.getByRole("dialog", { name: "Upload it's.txt" });
  await dialog.getByLabel("Destination folder").fill(dest);
  await dialog.getByRole("button", { name: "Upload" }).click();
  const uploaded = join(dest, "it's.txt");
  await waitFor(() => existsSync(uploaded) && readFileSync(uploaded, "utf8") === "it's here\n", "the file whole on the server", 30_000);
  await waitForScreen(page, new RegExp("Uploaded " + dest.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/it's\\.txt"));
  await waitForScreen(page, new RegExp("^(\\$ )?'" + dest.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/it'\\\\''s\\.txt'$", "m"));
});
