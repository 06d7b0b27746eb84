// Shells the core runs for a page that went away, against the real core with real local
// shells: after a reload, or a browser tab closed and another opened, the core runs no shell
// that the page does not show.
import { test } from "node:test";
import { readdirSync, readFileSync } from "node:fs";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { openTerminals, waitFor } from "./peers/terminal.mjs";

// The shells the core runs now: its children that have not ended.
function shells(core) {
  let n = 0;
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // pid (comm) state ppid ...: the name may hold spaces and brackets, the rest follows the last ")".
    const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(ppid) === core.child.pid && state !== "Z") n++;
  }
  return n;
}

const shown = (page) => page.locator("[data-session-status]").count();

const leavings = [
  ["a reload", async (page) => (await page.reload(), page)],
  ["a browser tab closed and another opened", async (page, context) => (await page.close(), context.newPage())],
];

for (const [name, leave] of leavings)
  test(`after ${name} the core runs only the shells the page shows`, async (t) => {
    const core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ " } });
    t.after(() => core.stop());
    const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
    t.after(() => browser.close());
    let page = await browser.context.newPage();
    await openApp(page, core.url);
    await openTerminals(page, 2);
    await waitFor(() => shells(core) === 2, "two shells running");

    page = await leave(page, browser.context);
    await openApp(page, core.url);
    await waitFor(async () => shells(core) === (await shown(page)), "the shells the page shows, and no more");
    await openTerminals(page, 1);
    await waitFor(async () => shells(core) === 1 && (await shown(page)) === 1, "one shell, the one shown");
  });
