// A local shell in the page against the real core: typed input reaches the shell, its output
// reaches the terminal, and the terminal's size follows the page. WebGL is switched off in the
// browser, so the terminal also runs on its fallback renderer, whose rows are readable text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ " } });
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  await openApp(page, core.url);
  await page.getByRole("button", { name: "Open a local terminal" }).click();
  await page.waitForSelector('[data-session-status="connected"] .xterm-rows');
  await page.locator(".xterm").click();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

function screenText() {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll(".xterm-rows > div"))
      .map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd())
      .join("\n"),
  );
}

async function waitForScreen(pattern, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last = "";
  while (Date.now() < end) {
    last = await screenText();
    const m = pattern.exec(last);
    if (m) return m;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`screen never matched ${pattern}:\n${last}`);
}

test("typed input runs in the shell and its output is shown", async () => {
  await page.keyboard.type("echo $((6*7))");
  await page.keyboard.press("Enter");
  await waitForScreen(/^42$/m);
  await page.keyboard.type("clear");
  await page.keyboard.press("Enter");
});

test("the shell's size follows the page", async () => {
  await page.keyboard.type("echo size=$(stty size)");
  await page.keyboard.press("Enter");
  const [, r1, c1] = await waitForScreen(/^size=(\d+) (\d+)$/m);
  assert.ok(Number(c1) > 40 && Number(r1) > 10, `a fitted size, not the start size: ${r1} ${c1}`);
  await page.setViewportSize({ width: 700, height: 500 });
  await page.keyboard.type("clear; echo size2=$(stty size)");
  await page.keyboard.press("Enter");
  const [, r2, c2] = await waitForScreen(/^size2=(\d+) (\d+)$/m);
  assert.ok(Number(c2) < Number(c1) && Number(r2) < Number(r1), `${r1}x${c1} then ${r2}x${c2}`);
  const rows = await page.evaluate(() => {
    const row = document.querySelector(".xterm-rows > div");
    return row ? row.parentElement.children.length : 0;
  });
  assert.equal(rows, Number(r2), "the page shows as many rows as the shell was told");
});

test("a flood of output arrives complete and in order while typing still echoes", async () => {
  await page.keyboard.type("clear; seq 1 200000; echo end-$((2*3))");
  await page.keyboard.press("Enter");
  await page.keyboard.type("zq");
  const [tail] = await waitForScreen(/^199998$\n^199999$\n^200000$(?:\n.*)*\nend-6$/m, 60_000);
  assert.ok(tail.includes("200000"));
  await waitForScreen(/zq/, 10_000);
  await page.keyboard.press("Control+U");
});

test("the focused cursor blinks with no animation running between its steps", async () => {
  const state = () =>
    page.evaluate(() => {
      const cursor = document.querySelector(".xterm-rows .xterm-cursor");
      const holder = cursor?.closest("[data-session-id]");
      return {
        blinkClass: !!cursor?.classList.contains("xterm-cursor-blink"),
        off: !!holder?.hasAttribute("data-cursor-off"),
        shadow: cursor ? getComputedStyle(cursor).boxShadow : "",
        animations: document.getAnimations().length,
      };
    });
  // The pane's live dot pulses for a moment after the last output (the test before typed).
  await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 10_000 });
  const seen = new Set();
  const end = Date.now() + 10_000;
  while (seen.size < 2 && Date.now() < end) {
    const s = await state();
    assert.ok(s.blinkClass, "the cursor is set to blink");
    assert.equal(s.animations, 0, "no animation keeps the page drawing");
    // The bar cursor is its inset shadow: drawn in the light half, gone in the dark one.
    assert.equal(s.shadow === "none", s.off, `shadow ${s.shadow} with the dark half ${s.off}`);
    seen.add(s.off);
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(seen.size, 2, "the cursor went dark and came back");
});
