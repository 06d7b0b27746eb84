// The terminal's add-ons on real output of a local shell in the page: the find bar finds what
// the shell printed, a web address it printed opens through the core's `open_external_url`
// (the desktop's real xdg-open, with BROWSER pointing at a recorder), and a large `cat` keeps
// the page answering keys while it floods.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, chmodSync, existsSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openLocalShell, run, screenText, waitForScreen } from "./peers/terminal.mjs";
import { writeTextFile, lineOf, LINE_BODY } from "./peers/textFile.mjs";

const FLOOD_BYTES = 16 * 1024 * 1024;

let shell;
let page;
let dir;
let opened;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "quenvel-addons-"));
  opened = join(dir, "opened.txt");
  const browser = join(dir, "browser.sh");
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> ${opened}.part && mv ${opened}.part ${opened}\n`);
  chmodSync(browser, 0o700);
  shell = await openLocalShell({ env: { BROWSER: browser, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent" } });
  page = shell.page;
});

after(async () => {
  await shell?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function waitForFile(path, timeout = 10_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (existsSync(path)) return readFileSync(path, "utf8");
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${path} never appeared`);
}

test("the find bar finds text the shell printed", async () => {
  await run(page, "clear; echo needle-$((40+2)) hay; echo more needle-$((40+2))");
  await waitForScreen(page, /^more needle-42$/m);
  await page.keyboard.press("Control+Shift+F");
  const find = page.getByLabel("Find");
  await find.waitFor();
  await find.fill("needle-42");
  const count = page.locator("[data-find-count]");
  await page.waitForFunction(() => /^\d of 2$/.test(document.querySelector("[data-find-count]")?.textContent ?? ""));
  await find.press("Enter");
  const selected = await page.evaluate(() => document.querySelectorAll(".xterm-selection div, .xterm-selection").length);
  assert.ok(selected > 0, "the match is selected in the terminal");
  await find.fill("needle-43");
  await page.waitForFunction(() => document.querySelector("[data-find-count]")?.textContent === "No results");
  await page.getByTitle("Regular expression").click();
  await find.fill("needle-(");
  await page.waitForFunction(() => document.querySelector("[data-find-count]")?.textContent === "Invalid pattern");
  await find.fill("needle-4[0-9] hay");
  await page.waitForFunction(() => document.querySelector("[data-find-count]")?.textContent === "1 of 1");
  assert.equal(await count.textContent(), "1 of 1");
  await find.press("Escape");
  await page.locator("[data-find-bar]").waitFor({ state: "detached" });
  await page.keyboard.type("echo typed-after-find");
  await waitForScreen(page, /echo typed-after-find$/m);
  await page.keyboard.press("Control+U");
});

test("a web address the shell printed opens with Ctrl+click through the core", async () => {
  await run(page, "clear; echo see https://example.org/docs?q=$((6*7)) now");
  await waitForScreen(page, /^see https:\/\/example\.org\/docs\?q=42 now$/m);
  // The middle of the tenth character of that row, inside the address.
  const at = await page.evaluate(() => {
    const row = Array.from(document.querySelectorAll(".xterm-rows > div")).find((r) => r.textContent.startsWith("see https://"));
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    let offset = 10;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (offset < node.length) {
        const range = document.createRange();
        range.setStart(node, offset);
        range.setEnd(node, offset + 1);
        const b = range.getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
      }
      offset -= node.length;
    }
    return null;
  });
  assert.ok(at, "the address is on the screen");
  await page.mouse.move(at.x - 20, at.y);
  await page.mouse.move(at.x, at.y);
  await page.waitForFunction(() => document.querySelector(".xterm")?.getAttribute("title") === "Ctrl+click to open");
  assert.ok(!existsSync(opened), "hovering opens nothing");
  await page.keyboard.down("Control");
  await page.mouse.click(at.x, at.y);
  await page.keyboard.up("Control");
  assert.equal(await waitForFile(opened), "https://example.org/docs?q=42\n");
  rmSync(opened);
  await page.mouse.click(at.x, at.y);
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!existsSync(opened), "a click without Ctrl opens nothing");
  await page.mouse.move(5, 5);
});

test("a large cat arrives in order while a key typed during the flood is echoed", async () => {
  const file = join(dir, "flood.txt");
  const { lines } = writeTextFile(file, FLOOD_BYTES);
  await page.locator(".xterm").click();
  await run(page, `clear; cat ${file}; echo flood-end-$((2*3))`);
  await waitForScreen(page, /^00000\d{4} /m, 20_000);
  await page.keyboard.type("zq");
  const last = [lines - 3, lines - 2, lines - 1].map((i) => lineOf(i, LINE_BODY).trimEnd());
  const tail = new RegExp(last.map((l) => "^" + l.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$").join("\\n") + "\\n^flood-end-6$", "m");
  await waitForScreen(page, tail, 120_000);
  await waitForScreen(page, /^\S.* zq$/m, 10_000);
  const screen = await screenText(page);
  assert.ok(screen.includes(last[2]));
  await page.keyboard.press("Control+U");
});
