// An address given at start without a user name: the page asks for one, proposing the last part
// of the home folder that the real core reports. The address is never connected to.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { basename } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";

let core;
let browser;

after(async () => {
  await browser?.close();
  assert.equal(await core?.stop(), 0);
});

test("the user name question proposes the local user name", async () => {
  core = await startCore({ args: ["192.0.2.1"] });
  browser = await launchBrowser();
  const page = await browser.context.newPage();
  await openApp(page, core.url);
  const input = page.locator("#native-dialog-input");
  await input.waitFor();
  await page.getByText("User name on 192.0.2.1").waitFor();
  assert.equal(await input.inputValue(), basename(core.home));
  await page.keyboard.press("Escape");
  await input.waitFor({ state: "detached" });
});
