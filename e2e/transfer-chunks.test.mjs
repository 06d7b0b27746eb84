// A browser file uploaded in pieces through the page's own feeding module, in headless Chromium
// against the real core, to a session of this computer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser } from "./peers/core.mjs";
import { loadBridge, pageModuleBundle } from "./peers/bridge.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(core.url);
  await page.waitForSelector('main[data-bridge="connected"]');
  await loadBridge(page);
  const code = await pageModuleBundle("src/files/transfer/store/pieces.ts", "QuenvelPieces");
  await page.evaluate(`${code}\nwindow.QuenvelPieces = QuenvelPieces; true`);
});

after(async () => {
  await browser?.close();
  assert.equal(await core?.stop(), 0);
});

const SIZE = 5_000_000;
const pattern = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31) % 251);

test("a dropped file arrives whole, with its time, and is not replaced unasked", async () => {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-pieces-"));
  const target = join(dir, "dropped.bin");
  const got = await page.evaluate(
    async ({ target, size }) => {
      const { invokeCommand } = window.QuenvelBridge;
      const { uploadFile } = window.QuenvelPieces;
      await invokeCommand("create_ssh_session", {
        sessionId: "pl1", host: "localhost", port: 22, username: "", startupCommand: "/bin/sh",
      });
      const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31) % 251);
      const file = new File([bytes], "dropped.bin", { lastModified: 1_700_000_000_000 });
      const pieces = [];
      const u = { id: "xfer-p1", sessionId: "pl1", remotePath: target, overwrite: false, offset: 0 };
      const end = await uploadFile(u, file, { onSent: (o) => pieces.push(o) });
      const again = await uploadFile({ ...u, id: "xfer-p2" }, new File(["x"], "x"), { removeOnFailure: true }).then(
        () => "resolved",
        (e) => e,
      );
      await invokeCommand("close_terminal_session", { sessionId: "pl1" });
      return { end, pieces, again };
    },
    { target, size: SIZE },
  );
  assert.deepEqual(got, {
    end: SIZE,
    pieces: [2097152, 4194304, SIZE],
    again: `EEXIST: ${target} already exists`,
  });
  const sha = (b) => createHash("sha256").update(b).digest("hex");
  assert.equal(sha(readFileSync(target)), sha(pattern(SIZE)));
  assert.equal(Math.floor(statSync(target).mtimeMs / 1000), 1_700_000_000);
  rmSync(dir, { recursive: true, force: true });
});
