// Shell integration against real shells in headless Chromium and the real core: bash, zsh and
// fish sourcing the shipped script from their start-up files in a scratch home, and sh without
// it; the command runner against real bash.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { screenText, waitFor, waitForScreen, run } from "./peers/terminal.mjs";
import { pageModuleBundle } from "./peers/bridge.mjs";

// The scripts as the page ships them, read from the page's own module.
async function shippedScripts() {
  const code = await pageModuleBundle("src/terminal/model/shellScripts.ts", "S");
  return new Function(code + "\nreturn S;")().shellIntegrationScripts;
}

const RC = {
  bash: { file: ".bashrc", before: "PS1='u@h:\\w\\$ '\n" },
  zsh: { file: ".zshrc", before: "PS1='u@h:%~%# '\n" },
  // The core starts with XDG_CONFIG_HOME in its scratch home.
  fish: { file: "config/fish/config.fish", before: "" },
};

// A local terminal of `shell` (a program path) whose start-up file is `rc` (or none).
async function openShell(shell, rc) {
  const core = await startCore({ env: { SHELL: shell, PS1: "user@h:~$ ", ENV: "" } });
  if (rc) {
    mkdirSync(dirname(join(core.home, rc.file)), { recursive: true });
    writeFileSync(join(core.home, rc.file), rc.text);
  }
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis", ...HOOKED_BROWSER_ARGS] });
  const close = async () => {
    await browser.close();
    await core.stop();
  };
  let page, id;
  try {
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.origin });
    page = await browser.context.newPage();
    await seedSettings(page, { sessionRestore: "empty" });
    await page.setViewportSize({ width: 1000, height: 600 });
    await usePageHooks(page, core.origin);
    await openApp(page, core.url);
    await page.getByRole("button", { name: "Open a local terminal" }).click();
    await page.waitForSelector('[data-session-status="connected"] .xterm-screen');
    await page.locator(".xterm").click();
    id = await waitFor(() => page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId), "an active session");
  } catch (e) {
    await close();
    throw e;
  }
  const si = (fn) => page.evaluate(fn, id);
  return {
    core,
    page,
    id,
    si,
    finished: () => si((id) => window.QuenvelPage.shellIntegrationOf(id).records.filter((r) => r.finished).length),
    records: () => si((id) => window.QuenvelPage.shellIntegrationOf(id).records.length),
    viewportY: () => si((id) => window.QuenvelPage.getTerminal(id).buffer.active.viewportY),
    close,
  };
}

async function copyFromMenu(t) {
  await t.page.locator(`[data-pane-id="${t.id}"]`).getByRole("button", { name: "More" }).click();
  await t.page.getByRole("menuitem", { name: "Copy last command's output" }).click();
  const notice = t.page.locator(`[data-pane-id="${t.id}"] [data-session-notice]`);
  await notice.waitFor();
  const text = await notice.textContent();
  await notice.click();
  await notice.waitFor({ state: "detached" });
  await t.page.locator(`[data-pane-id="${t.id}"] .xterm`).click();
  return text;
}

// Runs a command and waits until the shell's marks finished it.
async function runMarked(t, line) {
  const before = await t.finished();
  await run(t.page, line);
  await waitFor(async () => (await t.finished()) > before, `${line} finished`);
}

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

for (const name of ["bash", "zsh", "fish"]) {
  test(`${name} with the shipped script: output copies, marks tell the status, the folder follows`, async () => {
    const script = (await shippedScripts()).find((s) => s.shell === name);
    const t = await openShell("/usr/bin/" + name, { file: RC[name].file, text: RC[name].before + script.script + "\n" });
    try {
      await waitFor(() => t.si((id) => window.QuenvelPage.hasCommandMarks(id)), "the shell sends marks");
      await runMarked(t, "printf 'one\\ntwo\\nthree\\n'");
      assert.equal(await copyFromMenu(t), "Copied 3 lines of output");
      assert.equal(await clipboard(t.page), "one\ntwo\nthree");

      await runMarked(t, "true");
      assert.equal(await copyFromMenu(t), "That command printed nothing");

      // bash's DEBUG trap does not run before a subshell in parentheses.
      await runMarked(t, name === "zsh" ? "(exit 3)" : "sh -c 'exit 3'");
      const mark = t.page.locator(`[data-pane-id="${t.id}"] [data-command-mark="failed"]`).last();
      await mark.waitFor();
      assert.match(await mark.getAttribute("title"), /Failed \(exit 3\)$/);

      await runMarked(t, "cd /usr/share");
      await waitFor(async () => (await t.si((id) => window.QuenvelPage.terminalCwd(id))) === "/usr/share", "the folder is /usr/share");

      // Enough output to scroll, then back to the seq command and forward again.
      await runMarked(t, "seq 1 80");
      const bottom = await t.viewportY();
      await t.page.keyboard.press("Control+Shift+ArrowUp");
      // The jump is done once the command's row is drawn at the top, not at its first step.
      await waitFor(async () => /seq 1 80/.test((await screenText(t.page)).split("\n")[0]), "the seq command is at the top");
      assert.ok((await t.viewportY()) < bottom);
      await t.page.keyboard.press("Control+Shift+ArrowDown");
      await waitFor(async () => (await t.viewportY()) === bottom, "the view is back at the bottom");

      // Marks a program prints on the alternate screen make no record.
      const marks = join(t.core.home, "marks.txt");
      writeFileSync(marks, "\x1b]133;A\x07$ \x1b]133;B\x07x\r\n\x1b]133;C\x07inside\r\n\x1b]133;D;0\x07\n");
      const records = await t.records();
      await run(t.page, "cat " + marks + " | less -r");
      await waitFor(() => t.si((id) => window.QuenvelPage.getTerminal(id).buffer.active.type === "alternate"), "less is shown");
      await waitForScreen(t.page, /inside/);
      assert.equal(await t.records(), records);
      await t.page.keyboard.press("q");
      await runMarked(t, "true");
    } finally {
      await t.close();
    }
  });
}

test("sh without the script: commands are guessed from the prompt and their output copies", async () => {
  const t = await openShell("/bin/sh", null);
  try {
    await waitForScreen(t.page, /user@h:~\$$/m);
    await t.page.keyboard.type("printf 'a\\nb\\nc\\n'");
    await waitForScreen(t.page, /user@h:~\$ printf 'a\\nb\\nc\\n'$/m);
    await t.page.keyboard.press("Enter");
    await waitForScreen(t.page, /^c\nuser@h:~\$$/m);
    const guessed = await t.si((id) => window.QuenvelPage.shellIntegrationOf(id).records.map((r) => [r.guessed, r.command]));
    assert.deepEqual(guessed, [[true, "printf 'a\\nb\\nc\\n'"]]);
    assert.equal(await t.si((id) => window.QuenvelPage.hasCommandMarks(id)), false);
    assert.equal(await copyFromMenu(t), "Copied 3 lines of output");
    assert.equal(await clipboard(t.page), "a\nb\nc");
  } finally {
    await t.close();
  }
});

test("the command runner against bash: output, status, braces, long output, stop and the end of the session", async () => {
  const t = await openShell("/usr/bin/bash", { file: ".bashrc", text: "PS1='$ '\n" });
  const exec = (command, extra = {}) =>
    t.page.evaluate(
      async ([command, extra]) => {
        const r = await window.QuenvelPage.executeSessionCommand("active", command, extra);
        return { output: r.output, exitCode: r.exitCode, timedOut: r.timedOut, stopped: r.stopped, command: r.command };
      },
      [command, extra],
    );
  const processing = () => t.si((id) => window.QuenvelPage.store.getState().sessions[id].isProcessing === true);
  try {
    await waitForScreen(t.page, /^\$$/m);
    assert.deepEqual(await exec("echo hi"), { output: "hi", exitCode: 0, timedOut: false, stopped: false, command: "echo hi" });
    assert.equal((await exec("(exit 3)")).exitCode, 3);
    // Braced, so the marker still runs after the job went to the background.
    const bg = await exec("sleep 200 &  ");
    assert.deepEqual([bg.exitCode, bg.timedOut, bg.command], [0, false, "sleep 200 &"]);
    const long = await exec("head -c 30000 /dev/zero | tr '\\0' x; echo");
    assert.equal(long.output, "[… 10000 earlier characters omitted]\n" + "x".repeat(20_000));
    assert.equal(await processing(), false);
    assert.deepEqual(
      await t.si((id) => window.QuenvelPage.store.getState().sessions[id].history.slice(-2)),
      ["sleep 200 &", "head -c 30000 /dev/zero | tr '\\0' x; echo"],
    );

    // Stopped after it was sent; the session is marked as processing until then.
    await t.page.evaluate(() => {
      window.__stop = new AbortController();
      window.__run = window.QuenvelPage.executeSessionCommand("active", "sleep 30", { signal: window.__stop.signal }).then(
        (r) => ({ exitCode: r.exitCode, stopped: r.stopped, timedOut: r.timedOut }),
      );
    });
    await waitForScreen(t.page, /sleep 30; printf/);
    assert.equal(await processing(), true);
    assert.deepEqual(
      await t.page.evaluate(() => {
        window.__stop.abort();
        return window.__run;
      }),
      { exitCode: null, stopped: true, timedOut: false },
    );
    assert.equal(await processing(), false);
    await t.page.keyboard.press("Control+C");
    await waitForScreen(t.page, /^\$$/m);

    const ended = await t.page.evaluate(() => window.QuenvelPage.executeSessionCommand("active", "exit").then(() => "finished", (e) => e.message));
    assert.equal(ended, "The session ended before the command finished.");
  } finally {
    await t.close();
  }
});
