// Dictation from the page in Chromium on the real core: ALSA's `file` plugin as the microphone
// (espeak-ng's "list the files" at 16 kHz mono, then silence, unpaced, so a 300-second recording
// fills at once), xAI's speech API as a loopback HTTPS peer under its real host name (test CA,
// CONNECT proxy), the key in the vault under a private gnome-keyring, a local bash at a prompt.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startKeyring } from "./peers/keyring.mjs";
import { speakingMicrophone, startSpeechApi } from "./peers/speechApi.mjs";
import { openLocalShell, screenText, waitFor, waitForScreen } from "./peers/terminal.mjs";
import { settingsDialog, closeSettings } from "./peers/settings.mjs";

const XAI_KEY = "xai-e2e-dictation-41c7";
const until = (fn, what) => waitFor(fn, what, 30_000);

let keyring, api, app, page, fixtures;
before(async () => {
  fixtures = mkdtempSync(join(tmpdir(), "quenvel-dictation-mic-"));
  keyring = await startKeyring();
  api = await startSpeechApi();
  app = await openLocalShell({
    env: { ...keyring.env, ...api.env },
    settings: { sessionRestore: "empty", services: { "voice-dictation": true }, voiceDictation: { engine: "xai" } },
  });
  page = app.page;
  speakingMicrophone(app.core.home, fixtures);
});

after(async () => {
  await app?.close();
  await Promise.all([api?.stop(), keyring?.stop()]);
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const pane = () => page.locator("[data-dictation-overlay]");
const mic = () => pane().getByRole("button", { name: /^(Dictate|Stop and insert)/ });
const pill = () => page.locator("[data-dictation-pill]");
const lastLine = async () => (await screenText(page)).split("\n").filter((l) => l.trim()).at(-1);

test("tried as a new user: no key, the key added from Settings, then the shortcut types the words after a space and runs nothing", async () => {
  await page.keyboard.type("ls");
  await waitForScreen(page, /[$#] ls$/m);
  assert.equal(await mic().getAttribute("aria-label"), "Dictate (Ctrl+Shift+Space)");

  // Without a key the mic leads to the fix.
  await mic().click();
  await pill().getByText("Add your Grok API key to dictate with Grok", { exact: true }).waitFor();
  await pill().getByRole("button", { name: "Open API keys" }).waitFor();
  await pill().getByRole("button", { name: "Dismiss" }).click();
  await pill().waitFor({ state: "detached" });

  await page.getByRole("button", { name: /^Settings/ }).click();
  await settingsDialog(page).getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "AI" }).click();
  const section = page.locator("#voice-dictation-settings");
  await section.getByText("Recordings are sent to Grok for transcription, using your Grok API key. Their data policies apply.", { exact: true }).waitFor();
  await section.getByText("Missing", { exact: true }).waitFor();
  assert.equal(await section.getByRole("radio", { name: "Grok" }).getAttribute("aria-checked"), "true");
  assert.equal(await section.getByLabel("Model", { exact: true }).inputValue(), "grok-voice-transcribe-2.0");
  // The microphone list comes from the core.
  await until(async () => (await section.getByLabel("Microphone").locator("option").allTextContents()).some((t) => t.endsWith(" (default)")), "the default microphone listed");
  await section.getByRole("button", { name: "Add key" }).click();
  const viruz = page.getByRole("dialog", { name: "Viruz settings" });
  await viruz.getByRole("region", { name: "xAI Grok", exact: true }).getByLabel("API key").fill(XAI_KEY);
  await viruz.getByRole("button", { name: "Save", exact: true }).click();
  await viruz.waitFor({ state: "detached" });
  await section.getByText("Saved", { exact: true }).waitFor();
  await section.getByRole("button", { name: "Change key" }).waitFor();
  await closeSettings(page);

  api.state.reply = { body: { text: "List the files." } };
  await page.locator(".xterm").click();
  await page.keyboard.press("Control+Shift+Space");
  await waitForScreen(page, /[$#] ls List the files$/m, 30_000);
  await pill().waitFor({ state: "detached" });
  assert.equal(api.state.requests.length, 1);
  const r = api.state.requests[0];
  assert.equal(r.path, "/v1/stt");
  assert.equal(r.headers.authorization, "Bearer " + XAI_KEY);
  const body = r.body.toString("latin1");
  assert.match(body, /grok-voice-transcribe-2\.0/);
  assert.ok(body.includes("RIFF") && body.includes("WAVE"), "a WAV file went up");
  // Nothing ran: the words wait at the prompt.
  assert.match(await lastLine(), /[$#] ls List the files$/);
});

test("Esc while transcribing types nothing; the mic's next dictation types only its own words", async () => {
  await page.locator(".xterm").click();
  await page.keyboard.press("Control+U");
  await waitForScreen(page, /[$#]$/m);
  let release;
  api.state.gate = new Promise((r) => (release = r));
  api.state.reply = { body: { text: "echo late" } };
  const before = api.state.requests.length;
  await page.keyboard.press("Control+Shift+Space");
  await until(() => api.state.requests.length > before, "the held transcription request");
  await pill().getByText("Transcribing…", { exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await pill().waitFor({ state: "detached" });
  const answered = api.state.answered;
  release();
  api.state.gate = null;
  await until(() => api.state.answered > answered, "the late answer sent");

  api.state.reply = { body: { text: "pwd" } };
  await mic().click();
  await waitForScreen(page, /[$#] pwd$/m, 30_000);
  assert.match(await lastLine(), /[$#] pwd$/);
  assert.ok(!(await screenText(page)).includes("late"));
});
