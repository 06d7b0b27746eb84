// Sign-in offers against the real core and a real sshd that takes passwords only: a saved host
// without a saved password is opened, the user types the password in the page's sign-in dialog,
// the pane offers to save it (refused while this computer has no vault, and said so), and the
// pane's sign-in chip opens the connection security view for the hop.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";

const HOST_NAME = "pw-host";

let core;
let browser;
let page;
let sshd;
let user;

before(async () => {
  user = testUser();
  sshd = await startSshd(PASSWORD_ONLY);
  // No agent and no default keys: the typed password is the only way in.
  core = await startCore({ args: ["--host", HOST_NAME], env: { SSH_AUTH_SOCK: "" } });
  saveHosts(core, [
    { id: "host-pw", name: HOST_NAME, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin" },
  ]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.goto(core.url);
  await page.waitForSelector('main[data-bridge="connected"]');
  await page.waitForSelector('html[data-hydrated="true"]');
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

test("a typed password signs in, the pane offers to save it, and the sign-in chip opens the security view", async () => {
  const hostKey = page.getByRole("alertdialog", { name: "Trust this host?" });
  await hostKey.waitFor({ timeout: 20_000 });
  await hostKey.getByRole("button", { name: "Connect and remember" }).click();

  const signIn = page.getByRole("alertdialog", { name: "Password required" });
  await signIn.waitFor({ timeout: 20_000 });
  assert.ok((await signIn.textContent()).includes("Once you’re signed in, Quenvel can offer to save it"));
  await signIn.locator("input").fill(user.password);
  await signIn.getByRole("button", { name: "Continue" }).click();

  const offer = page.locator('[data-auth-offer="savePassword"]');
  await offer.waitFor({ timeout: 20_000 });
  assert.equal((await offer.locator("span").first().textContent()).trim(), `Signed in with a password. Save it for ${HOST_NAME}?`);
  // In a narrow pane the text keeps a readable width and the buttons wrap under it.
  await page.setViewportSize({ width: 640, height: 750 });
  await page.waitForFunction(() => {
    const banner = document.querySelector('[data-auth-offer="savePassword"]');
    return banner && banner.getBoundingClientRect().width < 500;
  });
  const box = await offer.evaluate((el) => {
    const text = el.querySelector("span").getBoundingClientRect();
    const button = el.querySelector("button").getBoundingClientRect();
    return { text: text.width, lines: Math.round(text.height / parseFloat(getComputedStyle(el).lineHeight)), below: button.top >= text.bottom };
  });
  assert.ok(box.text >= 250 && box.lines <= 2 && box.below, JSON.stringify(box));
  await page.setViewportSize({ width: 1100, height: 750 });
  await offer.getByRole("button", { name: "Save password" }).click();
  await offer
    .getByText("There’s no desktop keyring on this computer to protect saved secrets. Set a master password to save them.")
    .waitFor({ timeout: 5_000 });
  // Refused: the offer stays for a later try and the host still has no saved password.
  assert.equal(await offer.count(), 1);

  const chip = page.locator('[data-sign-in-chip="password"]');
  assert.equal((await chip.textContent()).trim(), "Password");
  await chip.click();
  const view = page.getByRole("dialog", { name: "Connection security" });
  await view.getByText("Server", { exact: true }).waitFor({ timeout: 10_000 });
  const text = await view.textContent();
  assert.ok(text.includes(`${REMOTE_LOOPBACK}:${sshd.port}`), text);
  assert.ok(text.includes("Signed in with the password you typed."), text);
  assert.ok(text.includes(sshd.fingerprint), text);
  await view.getByRole("button", { name: "Close" }).first().click();

  await offer.getByRole("button", { name: "Not now" }).click();
  await offer.waitFor({ state: "detached", timeout: 5_000 });
});
