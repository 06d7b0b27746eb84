// Cloud dictation's peers in the browser tests: xAI's speech-to-text as a loopback HTTPS peer
// under its real host name (test CA, CONNECT proxy), and a microphone from ALSA's `file` plugin.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttps } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { issue, startTunnelProxy } from "./cloudApi.mjs";
import { closeSettings, settingsDialog } from "./settings.mjs";

// api.x.ai on loopback: records each request with its body, answers with `state.reply`
// ({status, body}) once `state.gate` (a promise) settles.
export async function startSpeechApi() {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-speech-api-"));
  issue(dir, ["api.x.ai"]);
  const state = { requests: [], reply: { body: { text: "" } }, gate: null, answered: 0 };
  const https = createHttps({ key: readFileSync(join(dir, "api.key")), cert: readFileSync(join(dir, "api.pem")) }, (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      state.requests.push({ path: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      const { reply } = state;
      if (state.gate) await state.gate;
      res.writeHead(reply.status ?? 200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(reply.body), () => state.answered++);
    });
  });
  const port = await new Promise((r) => https.listen(0, "127.0.0.1", () => r(https.address().port)));
  const proxy = await startTunnelProxy(port, ["api.x.ai"]);
  return {
    state,
    env: { https_proxy: proxy.url, HTTPS_PROXY: proxy.url, no_proxy: "", NO_PROXY: "", all_proxy: "", ALL_PROXY: "", SSL_CERT_FILE: join(dir, "ca.pem"), SSL_CERT_DIR: "" },
    async stop() {
      https.closeAllConnections?.();
      await Promise.all([new Promise((r) => https.close(r)), proxy.stop()]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The default microphone of a core whose home is `home`: espeak-ng's `words` at 16 kHz mono,
// then silence, unpaced, so a 300-second recording fills at once. Its files go into `dir`.
// ALSA reads this when the first recording opens the device.
export function speakingMicrophone(home, dir, words = "list the files") {
  const wav = join(dir, "speech.wav");
  const raw = join(dir, "speech.raw");
  execFileSync("espeak-ng", ["-w", wav, words]);
  execFileSync("sox", [wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw]);
  writeFileSync(
    join(home, ".asoundrc"),
    `pcm.!default {\n type asym\n playback.pcm "null"\n capture.pcm {\n  type plug\n  slave {\n   pcm { type file slave.pcm "null" file "/dev/null" infile "${raw}" format "raw" }\n   format S16_LE\n   rate 16000\n   channels 1\n  }\n }\n}\n`,
  );
}

// The Grok API key saved as a user does: Settings > AI > Voice dictation's "Add key".
export async function addGrokKey(page, key) {
  await page.getByRole("button", { name: /^Settings/ }).click();
  await settingsDialog(page).getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "AI" }).click();
  const section = page.locator("#voice-dictation-settings");
  await section.getByRole("button", { name: "Add key" }).click();
  const viruz = page.getByRole("dialog", { name: "Viruz settings" });
  await viruz.getByRole("region", { name: "xAI Grok", exact: true }).getByLabel("API key").fill(key);
  await viruz.getByRole("button", { name: "Save", exact: true }).click();
  await viruz.waitFor({ state: "detached" });
  await section.getByText("Saved", { exact: true }).waitFor();
  await closeSettings(page);
}
