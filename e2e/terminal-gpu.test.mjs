// The terminal's GPU renderer in Chromium's software WebGL, against the real core and a local
// shell: its code loads after the first screen, then the terminal draws with it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openLocalShell, waitFor } from "./peers/terminal.mjs";

let shell;
after(() => shell?.close());

test("the terminal moves to the GPU renderer once its code has loaded", async () => {
  shell = await openLocalShell({ webgl: true });
  const { page } = shell;
  const drawing = () =>
    page.evaluate(() => {
      const screen = document.querySelector("[data-session-status='connected'] .xterm-screen");
      const gl = [...(screen?.querySelectorAll("canvas") ?? [])].some((c) => c.getContext("webgl2"));
      return { gl, rows: screen?.querySelector(".xterm-rows")?.children.length ?? 0 };
    });
  await waitFor(async () => (await drawing()).gl, "a WebGL canvas in the terminal");
  assert.equal((await drawing()).rows, 0, "the fallback renderer's rows are gone");
  const scripts = await page.evaluate(() => performance.getEntriesByType("resource").map((r) => r.name));
  assert.ok(scripts.some((n) => /addon-webgl-[\w-]+\.js$/.test(n)), "the renderer came as a chunk of its own");
});
