// The frame against the real core with real local shells: the title bar's workspaces and
// layout switcher, a divider dragged with the pointer, focus moved between panes with the
// keys, a session tab dragged to another place, and a workspace deleted while it holds a
// running session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { focusedPane as focusedPaneOf, waitFor } from "./peers/terminal.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ " } });
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const paneIds = () => page.$$eval("[data-pane-id]", (els) => els.map((e) => e.dataset.paneId));

async function openTerminals(n) {
  const before = (await paneIds()).length;
  for (let i = 0; i < n; i++) await page.getByRole("button", { name: "New local terminal" }).click();
  await page.waitForFunction((want) => document.querySelectorAll("[data-pane-id] .xterm").length >= want, before + n);
}

const focusedPane = () => focusedPaneOf(page);

test("side by side: dragging the divider resizes both panes and is kept after release", async () => {
  await openTerminals(2);
  await page.getByRole("radio", { name: "Side by side" }).click();
  const [a, b] = await paneIds();
  const divider = page.getByRole("separator", { name: "Resize columns 1 and 2" });
  assert.equal(await divider.getAttribute("aria-valuenow"), "50");
  const box = await divider.boundingBox();
  const area = await page.locator("main").boundingBox();
  const startX = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(startX, y);
  await page.mouse.down();
  const target = area.x + area.width * 0.7;
  for (let i = 1; i <= 5; i++) await page.mouse.move(startX + ((target - startX) * i) / 5, y);
  await page.mouse.up();
  const now = Number(await divider.getAttribute("aria-valuenow"));
  assert.ok(now >= 67 && now <= 73, `divider at ${now}%`);
  const wa = (await page.locator(`[data-pane-id="${a}"]`).boundingBox()).width;
  const wb = (await page.locator(`[data-pane-id="${b}"]`).boundingBox()).width;
  assert.ok(wa > wb * 2, `left ${wa} px, right ${wb} px`);
  // A double-click evens the columns out again.
  await divider.dblclick();
  await waitFor(async () => (await divider.getAttribute("aria-valuenow")) === "50", "even after double-click");
  // A drag past the edge stops where the right pane keeps its least width of 160 px.
  const b2 = await divider.boundingBox();
  await page.mouse.move(b2.x + b2.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width - 2, y, { steps: 4 });
  await page.mouse.up();
  const least = Number(await divider.getAttribute("aria-valuenow"));
  assert.ok(Math.abs(least - (1 - 160 / area.width) * 100) <= 1, `divider stopped at ${least}% of ${area.width} px`);
});

test("Alt+arrows move the keyboard focus to the neighbouring pane", async () => {
  const [a, b] = await paneIds();
  await page.locator(`[data-pane-id="${a}"] .xterm`).click();
  await waitFor(async () => (await focusedPane()) === a, "left pane focused");
  await page.keyboard.press("Alt+ArrowRight");
  await waitFor(async () => (await focusedPane()) === b, "focus moved right");
  // Nothing lies further right: the key is left to the terminal and the focus stays.
  await page.keyboard.press("Alt+ArrowRight");
  assert.equal(await focusedPane(), b);
  await page.keyboard.press("Alt+ArrowLeft");
  await waitFor(async () => (await focusedPane()) === a, "focus moved back left");
  // The focused pane's frame follows the active session.
  await page.keyboard.type("echo focus-$((40+2))");
  await page.keyboard.press("Enter");
  await waitFor(
    () => page.locator(`[data-pane-id="${a}"] .xterm-rows`).evaluate((el) => /focus-42/.test(el.textContent)),
    "typed text ran in the focused pane",
  );
});

test("broadcast: typing in one pane also runs in the other, until stopped", async () => {
  const [a, b] = await paneIds();
  await page.getByRole("button", { name: "Broadcast input to all panes in this workspace (choose panes in a pane's menu)" }).click();
  const stop = page.getByRole("button", { name: "Broadcasting · 2" });
  await stop.waitFor();
  assert.deepEqual(await page.$$eval("[data-broadcast-outline]", (els) => els.map((e) => e.dataset.broadcastOutline)), ["target", "target"]);
  // The earlier unhandled Alt+Right left an escape sequence on the shell's line in b: clear it.
  await page.locator(`[data-pane-id="${b}"] .xterm`).click();
  await page.keyboard.press("Control+U");
  await page.locator(`[data-pane-id="${a}"] .xterm`).click();
  await page.keyboard.type("echo bc-$((3*3))");
  await page.keyboard.press("Enter");
  const shows = (id, re) => page.locator(`[data-pane-id="${id}"] .xterm-rows`).evaluate((el, src) => new RegExp(src, "m").test(el.textContent), re);
  await waitFor(() => shows(b, "bc-9"), "the other pane ran the broadcast line");
  await stop.click();
  assert.equal(await page.locator("[data-broadcast-outline]").count(), 0);
  await page.locator(`[data-pane-id="${a}"] .xterm`).click();
  await page.keyboard.type("echo solo-$((5*5))");
  await page.keyboard.press("Enter");
  await waitFor(() => shows(a, "solo-25"), "the typing pane ran its line");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await shows(b, "solo-25"), false, "the other pane no longer receives");
});

test("tabs: a session tab dragged past the last one moves to the end", async () => {
  await openTerminals(1);
  await page.getByRole("radio", { name: "Tabs" }).click();
  const strip = page.getByRole("tablist", { name: "Sessions" });
  const tabIds = () => strip.locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.dataset.tabId));
  const order = await tabIds();
  assert.equal(order.length, 3);
  const first = strip.locator(`[data-tab-id="${order[0]}"]`);
  const last = strip.locator(`[data-tab-id="${order[2]}"]`);
  const lb = await last.boundingBox();
  await first.dragTo(last, { targetPosition: { x: lb.width - 4, y: lb.height / 2 } });
  await waitFor(async () => JSON.stringify(await tabIds()) === JSON.stringify([order[1], order[2], order[0]]), "tab moved to the end");
  // Dropped on its own place: nothing changes.
  const again = await tabIds();
  const t0 = strip.locator(`[data-tab-id="${again[0]}"]`);
  await t0.dragTo(t0, { targetPosition: { x: 4, y: 5 } });
  assert.deepEqual(await tabIds(), again);
  // Only the selected tab's pane is visible.
  assert.equal((await paneIds()).length, 1);
});

test("tabs: a split opened with the keys, its divider dragged, and a zoom", async () => {
  const [shown] = await paneIds();
  await page.locator(`[data-pane-id="${shown}"] .xterm`).click();
  await page.keyboard.press("Alt+Shift+Equal");
  // With no host and no project the split's local shell asks for its folder.
  await page.locator("#native-dialog-input").fill(core.home);
  await page.getByRole("dialog").getByRole("button", { name: "Open Project" }).click();
  await waitFor(async () => (await paneIds()).length === 2, "the split shows two panes");
  const [left, right] = await paneIds();
  assert.equal(left, shown, "the new pane opens to the right");
  const strip = page.getByRole("tablist", { name: "Sessions" });
  assert.equal(await strip.getByRole("tab").count(), 3, "the split is one tab");
  await strip.getByRole("img", { name: "2 panes" }).waitFor();
  const divider = page.getByRole("separator", { name: "Resize the panes on either side" });
  assert.equal(await divider.getAttribute("aria-valuenow"), "50");
  const box = await divider.boundingBox();
  const area = await page.locator("main").boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width * 0.3, y, { steps: 5 });
  await page.mouse.up();
  const at = Number(await divider.getAttribute("aria-valuenow"));
  assert.ok(at >= 28 && at <= 32, `split divider at ${at}%`);
  // The arrow keys nudge it by 5%.
  await divider.focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(Number(await divider.getAttribute("aria-valuenow")), at + 5);
  // Zoom the right pane alone, then show all again.
  await page.locator(`[data-pane-id="${right}"] .xterm`).click();
  await page.keyboard.press("Control+Shift+Enter");
  await waitFor(async () => JSON.stringify(await paneIds()) === JSON.stringify([right]), "only the zoomed pane is visible");
  const bar = page.getByRole("status");
  await bar.getByText("1 other pane hidden").waitFor();
  await bar.getByRole("button", { name: /^Show all/ }).click();
  await waitFor(async () => (await paneIds()).length === 2, "both panes visible again");
  assert.equal(Number(await divider.getAttribute("aria-valuenow")), at + 5, "the sizes survive the zoom");
});

test("free-floating windows: a header drag snaps to the edge; minimise and restore", async () => {
  await page.getByRole("radio", { name: "Free-floating windows" }).click();
  await page.getByRole("button", { name: "Cascade windows" }).click();
  const ids = await paneIds();
  assert.equal(ids.length, 4);
  const win = (id) => page.locator(`[data-pane-id="${id}"]`);
  const main = await page.locator("main").boundingBox();
  const first = ids[0];
  const start = await win(first).boundingBox();
  assert.deepEqual([start.x - main.x, start.y - main.y], [40, 40], "cascaded to its first place");
  // The top window is the last one; bring the first forward by pressing its header.
  const label = win(first).locator("[data-pane-label]");
  const lb = await label.boundingBox();
  await page.mouse.move(lb.x + 5, lb.y + lb.height / 2);
  await page.mouse.down();
  // 28 px further left would leave it at x = 12: snapping puts it at the edge.
  await page.mouse.move(lb.x + 5 - 14, lb.y + lb.height / 2 + 20, { steps: 3 });
  await page.mouse.move(lb.x + 5 - 28, lb.y + lb.height / 2 + 40, { steps: 3 });
  await page.mouse.up();
  await waitFor(async () => {
    const b = await win(first).boundingBox();
    return b.x - main.x === 0 && b.y - main.y === 80;
  }, "snapped to the left edge");
  const zs = await page.$$eval("[data-pane-id]", (els) => els.map((e) => Number(e.style.zIndex)));
  assert.equal(Math.max(...zs), zs[0], "the moved window is in front");
  // Minimise it into the bar, then restore it from there.
  await win(first).getByRole("button", { name: "Minimize" }).click();
  const bar = page.getByRole("toolbar", { name: "Minimized windows" });
  await bar.waitFor();
  assert.equal((await paneIds()).length, 3);
  await bar.getByRole("button", { name: /Default shell/ }).click();
  await waitFor(async () => (await paneIds()).length === 4, "restored from the bar");
  assert.equal(await bar.count(), 0);
});

test("deleting a workspace with a running session asks, then ends the session", async () => {
  await page.getByRole("button", { name: "New workspace" }).click();
  const input = page.locator("#native-dialog-input");
  assert.equal(await input.inputValue(), "Workspace 2");
  await input.fill("Scratch");
  await page.keyboard.press("Enter");
  const tabs = page.getByRole("tablist", { name: "Workspaces" });
  const scratch = tabs.getByRole("tab", { name: /Scratch/ });
  await waitFor(async () => (await scratch.getAttribute("aria-selected")) === "true", "new workspace active");
  await openTerminals(1);
  const [id] = await paneIds();
  await waitFor(() => page.locator(`[data-pane-id="${id}"] .xterm-rows`).evaluate((el) => el.textContent.includes("$")), "prompt shown");
  await scratch.click({ button: "right" });
  await page.getByRole("menu", { name: "Scratch options" }).getByRole("menuitem", { name: "Delete workspace" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Delete Scratch?").waitFor();
  await dialog.getByText("1 session in this workspace will be closed.").waitFor();
  // Cancelling keeps everything.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await tabs.getByRole("tab").count(), 2);
  assert.deepEqual(await paneIds(), [id]);
  await scratch.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete workspace" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
  await waitFor(async () => (await tabs.getByRole("tab").count()) === 1, "workspace removed");
  const first = tabs.getByRole("tab").first();
  assert.equal(await first.getAttribute("aria-selected"), "true");
  assert.match(await first.textContent(), /Workspace 1/);
  // The first workspace's sessions are shown again and the deleted one's session is gone.
  const shown = await paneIds();
  assert.ok(shown.length >= 1 && !shown.includes(id), JSON.stringify(shown));
  assert.equal(await page.locator(`[data-terminal-pane="${id}"]`).count(), 0);
  // The only workspace left cannot be deleted.
  await first.click({ button: "right" });
  assert.equal(await page.getByRole("menuitem", { name: "Delete workspace" }).count(), 0);
  await page.keyboard.press("Escape");
});

test("workspace tabs reorder by drag and by Alt+arrows, and rename by double-click", async () => {
  const tabs = page.getByRole("tablist", { name: "Workspaces" });
  for (const name of ["B", "C"]) {
    await page.getByRole("button", { name: "New workspace" }).click();
    await page.locator("#native-dialog-input").fill(name);
    await page.keyboard.press("Enter");
    await tabs.getByRole("tab", { name: new RegExp("^" + name) }).waitFor();
  }
  const names = () => tabs.getByRole("tab").evaluateAll((els) => els.map((e) => e.querySelector("span.truncate")?.textContent));
  assert.deepEqual(await names(), ["Workspace 1", "B", "C"]);
  const a = tabs.getByRole("tab").nth(0);
  const b = tabs.getByRole("tab").nth(1);
  const bb = await b.boundingBox();
  // The left half of B: no change.
  await a.dragTo(b, { targetPosition: { x: 3, y: bb.height / 2 } });
  assert.deepEqual(await names(), ["Workspace 1", "B", "C"]);
  // The right half of B: A lands after it.
  await a.dragTo(b, { targetPosition: { x: bb.width - 3, y: bb.height / 2 } });
  await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(["B", "Workspace 1", "C"]), "dropped after B");
  // Alt+Right moves the focused tab after its neighbour and keeps the focus on it.
  const c = tabs.getByRole("tab", { name: /^C/ });
  await c.click();
  await c.focus();
  await page.keyboard.press("Alt+ArrowLeft");
  await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(["B", "C", "Workspace 1"]), "moved left with the keys");
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.workspaceTab !== undefined), true);
  // Double-click renames; Escape cancels, Enter commits a trimmed name.
  await c.dblclick();
  const input = page.getByRole("textbox", { name: "Workspace name" });
  await input.fill("Nope");
  await page.keyboard.press("Escape");
  assert.deepEqual(await names(), ["B", "C", "Workspace 1"]);
  await tabs.getByRole("tab", { name: /^C/ }).dblclick();
  await input.fill("  Staging ");
  await page.keyboard.press("Enter");
  await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(["B", "Staging", "Workspace 1"]), "renamed");
});

test("session menu: a split pane to its own tab, and a session moved to another workspace", async () => {
  const wsTabs = page.getByRole("tablist", { name: "Workspaces" });
  await wsTabs.getByRole("tab", { name: /^Workspace 1/ }).click();
  await page.getByRole("radio", { name: "Tabs" }).click();
  const strip = page.getByRole("tablist", { name: "Sessions" });
  assert.equal(await strip.getByRole("tab").count(), 3);
  const splitTab = strip.getByRole("tab").filter({ has: page.getByRole("img", { name: "2 panes" }) });
  await splitTab.click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Session" });
  await menu.getByRole("menuitem", { name: "Move to its own tab" }).click();
  await waitFor(async () => (await strip.getByRole("tab").count()) === 4, "four tabs after the split is undone");
  assert.equal(await menu.count(), 0, "the menu closed");
  const moved = await strip.getByRole("tab").first().getAttribute("data-tab-id");
  await strip.getByRole("tab").first().click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Move to workspace" }).click();
  await menu.getByRole("group", { name: "Move to workspace" }).getByRole("menuitem", { name: "B" }).click();
  await waitFor(async () => (await strip.getByRole("tab").count()) === 3, "the session left this workspace");
  assert.equal(await strip.locator(`[data-tab-id="${moved}"]`).count(), 0);
  assert.match(await wsTabs.getByRole("tab", { name: /^Workspace 1/ }).getAttribute("aria-selected"), /true/, "the workspace stays active");
  await wsTabs.getByLabel("1 session").waitFor();
  await wsTabs.getByRole("tab", { name: /^B/ }).click();
  await waitFor(async () => JSON.stringify(await paneIds()) === JSON.stringify([moved]), "the moved session shows in B");
});
