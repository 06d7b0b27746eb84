// A terminal's calls into the real core from the page: a new terminal is sized when it starts
// and resized only while its shell runs, and keys typed into an ended session are not sent, so
// none of these calls is refused by the core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { run, waitForScreen } from "./peers/terminal.mjs";

const TERMINAL_CALLS = /\/ipc\/(resize_pty|send_terminal_input|send_terminal_binary)$/;

test("a local terminal that starts, resizes and ends makes no call the core refuses", async () => {
  const core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ " } });
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  try {
    const page = await browser.context.newPage();
    const refused = [];
    const sent = [];
    page.on("request", (r) => TERMINAL_CALLS.test(r.url()) && sent.push(new URL(r.url()).pathname));
    page.on("response", (r) => TERMINAL_CALLS.test(r.url()) && r.status() >= 400 && refused.push(`${r.status()} ${r.url()}`));
    await page.setViewportSize({ width: 1000, height: 700 });
    await openApp(page, core.url);
    await page.getByRole("button", { name: "Open a local terminal" }).click();
    await page.waitForSelector('[data-session-status="connected"] .xterm-rows');
    await page.locator(".xterm").click();
    await run(page, "echo size=$(stty size)");
    await waitForScreen(page, /^size=\d+ \d+$/m);
    await run(page, "exit 3");
    await page.waitForSelector('[data-session-status="disconnected"]');
    await waitForScreen(page, /Connection closed \(exit code 3\)\./);

    const before = sent.length;
    await page.keyboard.type("ls");
    const rows = () => document.querySelector(".xterm-rows").children.length;
    const tall = await page.evaluate(rows);
    await page.setViewportSize({ width: 700, height: 500 });
    // The terminal has been fitted to the smaller page once it shows fewer rows. A function, not
    // a string: the page's policy refuses eval.
    await page.waitForFunction((tall) => document.querySelector(".xterm-rows").children.length < tall, tall);
    // A request made after the keys and the resize: every earlier one has been seen by then.
    const marker = page.waitForRequest((r) => r.url().endsWith("/after-the-keys"));
    await page.evaluate(() => fetch("/after-the-keys").catch(() => {}));
    await marker;
    assert.deepEqual(sent.slice(before), [], "nothing is sent to an ended session");
    assert.deepEqual(refused, []);
  } finally {
    await browser.close();
    await core.stop();
  }
});
