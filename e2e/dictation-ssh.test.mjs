// Dictation into a built-in SSH session in Chromium on the real core: sshd on 127.0.0.2 signing
// a throwaway user into bash, xAI's speech API as a loopback HTTPS peer (test CA, CONNECT proxy),
// the key saved from Settings into the vault under a private gnome-keyring, ALSA's `file` plugin
// playing espeak-ng speech as the microphone. The words land on the remote shell's line; nothing runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startKeyring } from "./peers/keyring.mjs";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { openShellBoxes, BASH_PROFILE } from "./peers/shellBoxes.mjs";
import { addGrokKey, speakingMicrophone, startSpeechApi } from "./peers/speechApi.mjs";

let keyring, api, boxes, fixtures;
before(async () => {
  fixtures = mkdtempSync(join(tmpdir(), "quenvel-dictation-ssh-"));
  keyring = await startKeyring();
  api = await startSpeechApi();
  boxes = await openShellBoxes({
    boxes: { bashbox: BASH_PROFILE },
    env: { ...keyring.env, ...api.env },
    settings: { services: { "voice-dictation": true }, voiceDictation: { engine: "xai" } },
  });
  speakingMicrophone(boxes.core.home, fixtures);
});

after(async () => {
  await boxes?.close();
  await Promise.all([api?.stop(), keyring?.stop()]);
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

test("the shortcut in an SSH session types the words after a space on the remote line and runs nothing", async () => {
  const { page, pane, screenHas } = boxes;
  await addGrokKey(page, "xai-e2e-dictation-ssh-5d02");
  await openSavedHost(page, "h-bashbox");
  const box = pane("bashbox");
  await screenHas(box, /^\$ ?$/m, "a prompt on the host");
  await box.locator(".xterm").click();
  // bash reads the line from here on (the profile starts it from dash), in the user's scratch home.
  await page.keyboard.type('cd ~ && echo "in ${BASH_VERSION:+bash}"');
  await page.keyboard.press("Enter");
  await screenHas(box, /^in bash$/m, "bash in the scratch home");
  await page.keyboard.type("touch");
  await screenHas(box, /\$ touch$/m, "the typed command");

  api.state.reply = { body: { text: "ran" } };
  await page.keyboard.press("Control+Shift+Space");
  await screenHas(box, /\$ touch ran$/m, "the dictated words on the remote line", 30_000);
  await page.locator("[data-dictation-pill]").waitFor({ state: "detached" });
  assert.equal(api.state.requests.length, 1);
  assert.equal(api.state.requests[0].headers.authorization, "Bearer xai-e2e-dictation-ssh-5d02");

  // Had the line run, `ran` would be in the remote shell's folder by the time the next line answers.
  await page.keyboard.press("Control+U");
  await page.keyboard.type("test -e ran && echo RAN-YES || echo RAN-NO");
  await page.keyboard.press("Enter");
  await screenHas(box, /^RAN-(YES|NO)$/m, "the check's answer");
  assert.match(await boxes.textOf(box), /^RAN-NO$/m, "the dictated line did not run");
});
