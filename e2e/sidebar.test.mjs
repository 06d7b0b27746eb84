// The hosts sidebar against the real core and a real sshd on loopback (key sign-in from a
// default key in the core's HOME, host keys already known), driven with real pointer and key
// events: quick connect from the search field, a saved host of the same address, placing a
// host by drag, background sessions and reordering hosts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startKeySshd, testUser } from "./peers/sshd.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";

// More loopback addresses of the one sshd: the saved twin, a quick-connect target, the groups.
const TWIN_ADDR = "127.0.0.2";
const QUICK_ADDR = "127.0.0.3";
const GROUP_ADDR = "127.0.0.4";
let user, sshd, core, browser, page;

before(async () => {
  user = testUser();
  sshd = await startKeySshd({ addr: [TWIN_ADDR, QUICK_ADDR, GROUP_ADDR] });
  core = await startCore({ env: { SHELL: "/bin/sh", SSH_AUTH_SOCK: "" } });
  sshd.trust(core.home);
  const host = (id, name, addr, group) => ({ id, name, host: addr, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", tags: [], ...(group ? { group } : {}) });
  saveHosts(core, [
    host("host-twin", "twin", TWIN_ADDR),
    host("host-alpha", "alpha", GROUP_ADDR, "G1"),
    host("host-beta", "beta", GROUP_ADDR, "G1"),
    host("host-gamma", "gamma", GROUP_ADDR, "G2"),
  ]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1300, height: 800 });
  // Closing a pane keeps its session running in the background without asking.
  await seedSettings(page, { sessionClose: "background" });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

const sidebar = () => page.locator("[data-host-sidebar]");
const search = () => sidebar().getByLabel("Search hosts, or type user@host and press Enter to connect");
const hostRow = (name) => sidebar().locator(`[data-sidebar-host="${name}"][data-host-id]`);
const panes = () => page.locator("[data-pane-id]");
const paneIds = () => panes().evaluateAll((els) => els.map((e) => e.dataset.paneId));
const stateHosts = () => JSON.parse(readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8")).savedHosts ?? [];

async function newPane(before, what) {
  return waitFor(async () => {
    const fresh = (await paneIds()).filter((id) => !before.includes(id));
    if (fresh.length !== 1) return null;
    const status = await page.locator(`[data-pane-id="${fresh[0]}"]`).getAttribute("data-session-status");
    return status === "connected" ? fresh[0] : null;
  }, what, 30_000);
}

async function typeIn(id, line) {
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

const seen = (id, text) => waitFor(async () => (await paneText(page, id)).includes(text), `"${text}" in the terminal`, 15_000);

let quickPane, twinPane;

test("typing user@address shows the quick-connect row; Enter signs in with the default key", async () => {
  const address = `${user.name}@${QUICK_ADDR}:${sshd.port}`;
  await search().fill(address);
  await sidebar().locator("[data-quick-connect-row]").getByText("Connect to " + address).waitFor();
  await search().press("Enter");
  quickPane = await newPane([], "the quick-connect session connected");
  assert.equal(await search().inputValue(), "");
  await typeIn(quickPane, "echo me-$(whoami)");
  await seen(quickPane, "me-" + user.name);
});

test("a host dragged onto one pane offers the four split zones; Escape opens nothing, Right puts it right", async () => {
  const from = await hostRow("alpha").boundingBox();
  const main = await page.locator("main").boundingBox();
  const drag = async () => {
    await page.mouse.move(from.x + 20, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2, { steps: 4 });
    await page.mouse.move(main.x + main.width / 2, main.y + main.height / 2, { steps: 8 });
    await page.locator("[data-sidebar-drop-overlay]").waitFor();
  };
  await drag();
  const zones = await page.locator("[data-sidebar-drop-overlay] [data-drop-zone]").evaluateAll((els) => els.map((e) => e.dataset.dropZone));
  assert.deepEqual(zones, ["split-top", "split-left", "split-right", "split-bottom", "center"]);
  await page.keyboard.press("Escape");
  await page.locator("[data-sidebar-drop-overlay]").waitFor({ state: "detached" });
  await page.mouse.up();
  assert.deepEqual(await paneIds(), [quickPane]);

  await drag();
  const right = await page.locator('[data-drop-zone="split-right"]').boundingBox();
  await page.mouse.move(right.x + right.width / 2, right.y + right.height / 2, { steps: 6 });
  await page.locator('[data-drop-zone="split-right"]').getByText("Release to open here").waitFor();
  await page.mouse.up();
  const alpha = await newPane([quickPane], "alpha's session connected");
  const [a, q] = [await page.locator(`[data-pane-id="${alpha}"]`).boundingBox(), await page.locator(`[data-pane-id="${quickPane}"]`).boundingBox()];
  assert.ok(a.x > q.x + q.width / 2, "the new pane is right of the old one");
});

test("a saved host on the same address hides the row; Enter opens it and its row reads Connected · 1 session", async () => {
  const before = await paneIds();
  await search().fill(`${user.name}@${TWIN_ADDR}:${sshd.port}`);
  assert.equal(await sidebar().locator("[data-quick-connect-row]").count(), 0);
  assert.equal(await sidebar().getByText("No matching hosts").count(), 0);
  await search().press("Enter");
  twinPane = await newPane(before, "the saved host's session connected");
  await hostRow("twin").locator("[data-host-status]").getByText("Connected · 1 session").waitFor();
});

test("a session sent to the background is listed there; a click on its host brings it back alive", async () => {
  await typeIn(twinPane, "QV_MARK=kept-7; echo set-$QV_MARK");
  await seen(twinPane, "set-kept-7");
  await page.locator(`[data-pane-id="${twinPane}"]`).getByRole("button", { name: /^Close( session)?$/ }).click();
  await page.locator(`[data-pane-id="${twinPane}"]`).waitFor({ state: "detached" });
  await sidebar().locator('section[aria-label="Running in the background"]').waitFor();
  await sidebar().locator(`[data-sidebar-background][data-session-id="${twinPane}"]`).waitFor();
  await hostRow("twin").getByText("Background", { exact: true }).waitFor();

  await hostRow("twin").locator("button[data-row-main]").click();
  await page.locator(`[data-pane-id="${twinPane}"][data-session-status="connected"]`).waitFor();
  await typeIn(twinPane, "echo got-$QV_MARK");
  await seen(twinPane, "got-kept-7");
});

test("ending a background session with a full-screen program asks first; refusing keeps it", async () => {
  await typeIn(twinPane, "printf '\\033[?1049h'; sleep 60");
  await page.locator(`[data-pane-id="${twinPane}"]`).getByRole("button", { name: /^Close( session)?$/ }).click();
  const row = sidebar().locator(`[data-sidebar-background][data-session-id="${twinPane}"]`);
  await row.hover();
  await row.getByRole("button", { name: "End session" }).click();
  const question = page.getByRole("dialog").filter({ hasText: "A program is still running in its background session. Ending the session stops it." });
  await question.waitFor();
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached" });
  await row.waitFor();
});

test("Alt+Down and a drag between groups change the stored order and group", async () => {
  await hostRow("alpha").locator("button[data-row-main]").focus();
  await page.keyboard.press("Alt+ArrowDown");
  await waitFor(() => {
    const ids = stateHosts().map((h) => h.id);
    return ids.indexOf("host-alpha") > ids.indexOf("host-beta");
  }, "alpha stored after beta", 15_000);
  assert.equal(await hostRow("alpha").locator("button[data-row-main]").evaluate((el) => el === document.activeElement), true);

  const to = await hostRow("beta").boundingBox();
  await hostRow("gamma").hover();
  await page.mouse.down();
  const g = await hostRow("gamma").boundingBox();
  await page.mouse.move(g.x + 30, g.y + g.height / 2, { steps: 4 });
  await page.mouse.move(to.x + 30, to.y + 3, { steps: 8 });
  await page.mouse.up();
  await waitFor(() => {
    const hosts = stateHosts();
    const ids = hosts.map((h) => h.id);
    return hosts.find((h) => h.id === "host-gamma")?.group === "G1" && ids.indexOf("host-gamma") === ids.indexOf("host-beta") - 1;
  }, "gamma stored in G1 before beta", 15_000);
});
