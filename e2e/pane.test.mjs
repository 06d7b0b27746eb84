// The terminal pane against real bash in headless Chromium and the real core: the find bar,
// the right-click menu and the copy keys, a link's menu, a highlight rule and a trigger, the
// extra keys of a touch screen, a Ctrl+click on a local path reaching a file manager on a private
// session bus, and a drop on a session that has ended.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openLocalShell, run, screenText, waitFor, waitForScreen } from "./peers/terminal.mjs";
import { startFileManager } from "./peers/fileManager.mjs";

const RED = "rgb(255, 0, 0)";
const SETTINGS = {
  sessionRestore: "empty",
  services: { "highlights-triggers": true },
  highlights: {
    rules: [
      { id: "mark", pattern: "MARKX", regex: false, caseSensitive: true, enabled: true, style: { color: "#ff0000" } },
      { id: "answer", pattern: "Continue\\?", regex: true, caseSensitive: false, enabled: true, actions: { sendText: "yes\\n" } },
    ],
  },
};

let t;
let page;
let files;
let dir;

before(async () => {
  files = await startFileManager();
  dir = mkdtempSync(join(tmpdir(), "quenvel-pane-"));
  t = await openLocalShell({ settings: SETTINGS, env: files.env });
  page = t.page;
  await t.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: t.core.origin });
  await waitForScreen(page, /[#$]$/m);
  await run(page, "PS1='$ '; clear");
  await waitForScreen(page, /^\$$/m);
});

after(async () => {
  await t?.close();
  await files?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
const terminalMenu = async (item) => {
  await page.locator(".xterm-screen").click({ button: "right" });
  await page.locator("[data-terminal-menu]").getByRole("menuitem", { name: item }).click();
};

// The centre of `text` where it stands alone on a row of the screen.
async function pointOf(text) {
  return waitFor(
    () =>
      page.evaluate((want) => {
        for (const row of document.querySelectorAll(".xterm-rows > div")) {
          if (row.textContent.replace(/\u00a0/g, " ").trimEnd() !== want) continue;
          const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
          const mid = Math.floor(want.length / 2);
          let seen = 0;
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            if (seen + n.length > mid) {
              const r = document.createRange();
              r.setStart(n, mid - seen);
              r.setEnd(n, mid - seen + 1);
              const b = r.getBoundingClientRect();
              return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
            }
            seen += n.length;
          }
        }
        return null;
      }, text),
    text + " on the screen",
  );
}

// The computed colours of the pieces of the row whose text is `text`.
const rowColours = (text) =>
  page.evaluate((want) => {
    const row = [...document.querySelectorAll(".xterm-rows > div")].find((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd() === want);
    return row ? [...row.querySelectorAll("span")].map((s) => [s.textContent.replace(/\u00a0/g, " "), getComputedStyle(s).color]) : null;
  }, text);

test("the find bar matches a whole escaped word and names a bad expression", async () => {
  await run(page, "printf '%s.%s axb a.%sc xa.%s\\n' a b b b");
  await waitForScreen(page, /^a\.b axb a\.bc xa\.b$/m);
  await page.locator("[data-pane-id]").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Find/ }).click();
  const find = page.getByRole("textbox", { name: "Find" });
  await find.fill("a.b");
  await page.getByRole("button", { name: "Match whole word" }).click();
  const count = page.locator("[data-find-count]");
  await waitFor(async () => (await count.innerText()) === "1 of 1", "one whole-word match");
  await page.getByRole("button", { name: "Regular expression" }).click();
  await find.fill("(a");
  await waitFor(async () => (await count.innerText()) === "Invalid pattern", "the bad expression named");
  await find.press("Escape");
  await waitFor(() => page.evaluate(() => !!document.activeElement?.closest(".xterm")), "the focus back in the terminal");
});

test("the menu copies a select-all and pastes; Ctrl+C copies a selection and the program gets nothing", async () => {
  await terminalMenu("Select all");
  await terminalMenu(/^Copy Ctrl/);
  assert.match(await clipboard(), /a\.b axb a\.bc xa\.b/);

  await page.evaluate(() => navigator.clipboard.writeText("echo pasted-$((6*7))"));
  await terminalMenu("Paste");
  // Enter goes to whatever has the focus: the terminal takes it back from the closed menu.
  await waitForScreen(page, /echo pasted-\$\(\(6\*7\)\)$/m);
  await waitFor(() => page.evaluate(() => !!document.activeElement?.closest(".xterm")), "the focus back in the terminal");
  await page.keyboard.press("Enter");
  await waitForScreen(page, /^pasted-42$/m);

  await run(page, "cat -v");
  await terminalMenu("Select all");
  await page.evaluate(() => navigator.clipboard.writeText(""));
  await page.keyboard.press("Control+c");
  await waitFor(async () => /pasted-42/.test(await clipboard()), "the selection copied");
  await run(page, "zz");
  await waitForScreen(page, /^zz\nzz$/m);
  assert.doesNotMatch(await screenText(page), /\^C/);
  await page.keyboard.press("Control+c");
  await waitForScreen(page, /^\^C\n\$$/m);
});

test("hovering an address opens its menu, and ping is typed but not run", async () => {
  await run(page, "clear; printf '%s@%s\\n' deploy 127.0.0.9:2222");
  const p = await pointOf("deploy@127.0.0.9:2222");
  await page.mouse.move(p.x, p.y);
  const menu = page.locator('[data-link-menu="ip"]');
  await menu.waitFor();
  assert.match(await menu.innerText(), /Connect…[\s\S]*Copy address[\s\S]*Ping in this terminal/);
  await menu.getByRole("menuitem", { name: /Ping in this terminal/ }).click();
  await waitForScreen(page, /^\$ ping 127\.0\.0\.9$/m);
  assert.doesNotMatch(await screenText(page), /PING/);
  await page.locator(".xterm-screen").click();
  await page.keyboard.press("Control+c");
});

test("Ctrl+click on a local path shows it in the file manager", async () => {
  const file = join(dir, "notes.txt");
  writeFileSync(file, "x");
  await run(page, "clear; echo " + file);
  const p = await pointOf(file);
  await page.mouse.move(p.x, p.y);
  await page.locator('.xterm[title="Ctrl+click to open"]').waitFor();
  await page.keyboard.down("Control");
  await page.mouse.click(p.x, p.y);
  await page.keyboard.up("Control");
  await waitFor(() => files.shown.includes("file://" + file), "the file manager asked to show the file");
  await page.mouse.move(1, 1);
  await page.locator("[data-link-menu]").waitFor({ state: "detached" });
});

test("a rule colours its match while the program's green goes on, but not inside less", async () => {
  await run(page, "clear; printf '\\e[32mgo MARKX on\\e[0m\\n'");
  const colours = await waitFor(() => rowColours("go MARKX on"), "the coloured row");
  const mark = colours.find(([s]) => s === "MARKX");
  const after = colours.find(([s]) => s.startsWith(" on"));
  const green = colours.find(([s]) => s === "go ");
  assert.equal(mark?.[1], RED, JSON.stringify(colours));
  assert.ok(green && after && after[1] === green[1] && green[1] !== RED, JSON.stringify(colours));

  await run(page, "printf 'MARKX\\n' | less");
  const inLess = await waitFor(() => rowColours("MARKX"), "less showing the word");
  assert.ok(inLess.every(([, c]) => c !== RED), JSON.stringify(inLess));
  await page.keyboard.press("q");
  await waitForScreen(page, /^\$$/m);
});

test("a trigger answers a read prompt", async () => {
  await run(page, `clear; read -p "$(printf 'Cont%sue? ' in)" a; echo "got:$a"`);
  await waitForScreen(page, /^got:yes$/m);
});

test("a touch screen shows the extra keys, and sticky Ctrl then c interrupts sleep", async () => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
  await page.locator("[data-extra-keys]").waitFor();
  // A sleep of its own length, so the key goes to it and not to the shell before it starts.
  const seconds = String(100_000 + Math.floor(Math.random() * 800_000));
  const sleeping = () => execFileSync("pgrep", ["-f", `^sleep ${seconds}$`, "-d", " "], { encoding: "utf8" }).trim();
  const running = () => {
    try {
      return sleeping() !== "";
    } catch {
      return false;
    }
  };
  await run(page, "clear; sleep " + seconds);
  await waitFor(running, "sleep running");
  await page.getByRole("button", { name: "Control (applies to the next key)" }).click();
  await waitFor(() => page.evaluate(() => !!document.activeElement?.closest(".xterm")), "the keyboard still in the terminal");
  await page.keyboard.type("c");
  await waitFor(() => !running(), "sleep interrupted");
  await waitForScreen(page, /^\^C\n\$$/m);
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: false });
});

test("two files dropped on an ended session upload nothing and say why", async () => {
  await run(page, "exit");
  await page.locator('[data-session-status="disconnected"]').waitFor();
  await page.locator("[data-terminal-pane]").evaluate((el) => {
    const dt = new DataTransfer();
    dt.items.add(new File(["one"], "one.txt"));
    dt.items.add(new File(["two"], "two.txt"));
    el.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
    el.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
  });
  await waitForScreen(page, /Connect the session before uploading files\./);
  assert.equal(await page.getByRole("dialog").count(), 0);
});
