// Voice commands in Chromium on the real core, with a scripted SpeechRecognition in place before
// the page loads (Chromium's own has no recognition service here): "Voice commands" in More
// listens, a spoken run types the command at a local bash prompt without running it, and the
// panel's Close stops listening.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openLocalShell, screenText, waitForScreen } from "./peers/terminal.mjs";

// The recogniser the page makes; `window.__say(text)` hands it one final result.
function scriptedRecogniser() {
  window.__recognition = { made: 0, started: 0, stopped: 0 };
  let current = null;
  window.SpeechRecognition = class {
    constructor() {
      window.__recognition.made++;
      current = this;
    }
    start() {
      window.__recognition.started++;
    }
    stop() {
      window.__recognition.stopped++;
      this.onend?.();
    }
    abort() {
      this.onend?.();
    }
  };
  window.__say = (text) => current.onresult({ resultIndex: 0, results: [Object.assign([{ transcript: text }], { isFinal: true })] });
}

let app, page;
before(async () => {
  app = await openLocalShell({ prepare: (p) => p.addInitScript(scriptedRecogniser) });
  page = app.page;
});

after(async () => {
  await app?.close();
});

const more = () => page.getByRole("banner").getByRole("button", { name: "More", exact: true });
const panel = () => page.getByRole("status").filter({ has: page.getByRole("button", { name: /listening$/ }) });

test("“Run Docker PS” types docker ps at the prompt without Enter; Stop and Close end the listening", async () => {
  await waitForScreen(page, /[$#]$/m);
  await more().click();
  await page.getByRole("menuitem", { name: "Voice commands", exact: true }).click();
  await panel().getByText("Listening", { exact: true }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__recognition), { made: 1, started: 1, stopped: 0 });

  await page.evaluate(() => window.__say("Run Docker PS"));
  await panel().getByText("Typed into the terminal — review it and press Enter to run", { exact: true }).waitFor();
  await waitForScreen(page, /[$#] docker ps$/m);
  const lines = (await screenText(page)).split("\n").filter((l) => l.trim());
  assert.match(lines.at(-1), /[$#] docker ps$/, "the command waits at the prompt");
  assert.doesNotMatch(lines.join("\n"), /command not found|Cannot connect/, "nothing ran");

  // The menu's entry now stops; the panel stays, paused, until Close.
  await more().click();
  await page.getByRole("menuitem", { name: "Stop voice commands", exact: true }).click();
  await panel().getByText("Paused", { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => window.__recognition.stopped), 1);
  await panel().getByRole("button", { name: "Close" }).click();
  await panel().waitFor({ state: "detached" });
  await more().click();
  await page.getByRole("menuitem", { name: "Voice commands", exact: true }).waitFor();
  await page.keyboard.press("Escape");
});
