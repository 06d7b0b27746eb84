// Local dictation tried as a new user would, in Chromium on the real core: no speech model yet,
// so the shortcut offers "Download a speech model?"; huggingface.co and its storage host are a
// loopback HTTPS peer under their real names (test CA, CONNECT proxy) that redirects and serves a
// model the test writes (e2e/peers/whisperModel.mjs), which whisper.cpp then really runs. The
// core is the test build whose model table names that model's digest (tests/CMakeLists.txt);
// the microphone is an ALSA device playing espeak-ng's "list the files" at the clock's pace
// (tests/dictation/paced_mic.c); a local bash waits at a prompt holding "ls".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttps } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { issue, startTunnelProxy } from "./peers/cloudApi.mjs";
import { QUENVEL_BIN } from "./peers/core.mjs";
import { openLocalShell, screenText, waitForScreen } from "./peers/terminal.mjs";
import { tinyWhisperModel } from "./peers/whisperModel.mjs";

const PROGRAM = process.env.QUENVEL_DICTATION_BIN ?? join(dirname(QUENVEL_BIN), "tests", "quenvel_dictation_e2e");
const MIC_MODULE = join(dirname(PROGRAM), "libasound_module_pcm_quenvelmic.so");
const MODEL_PATH = "/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin";
const STORAGE = "cdn-lfs.hf.co";
const STORED_PATH = "/repos/ggml-base.en.bin";
// The model says "hello" for each 30 seconds of sound; these recordings are shorter.
const WORDS = /[$#] ls hello$/m;
// huggingface.co answers with a redirect to its storage host, which serves the model in pieces,
// paced so that the download takes a few seconds, and honours Range.
async function startModelHost(model) {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-model-host-"));
  issue(dir, ["huggingface.co", STORAGE]);
  const requests = [];
  const https = createHttps({ key: readFileSync(join(dir, "api.key")), cert: readFileSync(join(dir, "api.pem")) }, (req, res) => {
    requests.push({ host: req.headers.host, path: req.url, range: req.headers.range, authorization: req.headers.authorization });
    if (req.headers.host === "huggingface.co" && req.url === MODEL_PATH) {
      res.writeHead(302, { Location: `https://${STORAGE}${STORED_PATH}` });
      return res.end();
    }
    if (req.headers.host !== STORAGE || req.url !== STORED_PATH) {
      res.writeHead(404);
      return res.end();
    }
    const from = Number(/^bytes=(\d+)-$/.exec(req.headers.range ?? "")?.[1] ?? 0);
    res.writeHead(from > 0 ? 206 : 200, {
      "Content-Length": model.length - from,
      ...(from > 0 ? { "Content-Range": `bytes ${from}-${model.length - 1}/${model.length}` } : {}),
    });
    let at = from;
    const next = () => {
      if (at >= model.length) return res.end();
      const piece = model.subarray(at, at + (4 << 20));
      at += piece.length;
      if (res.write(piece)) setTimeout(next, 100);
      else res.once("drain", () => setTimeout(next, 100));
    };
    next();
  });
  const port = await new Promise((r) => https.listen(0, "127.0.0.1", () => r(https.address().port)));
  const proxy = await startTunnelProxy(port, ["huggingface.co", STORAGE]);
  return {
    requests,
    env: { https_proxy: proxy.url, HTTPS_PROXY: proxy.url, no_proxy: "", NO_PROXY: "", all_proxy: "", ALL_PROXY: "", SSL_CERT_FILE: join(dir, "ca.pem"), SSL_CERT_DIR: "" },
    async stop() {
      https.closeAllConnections?.();
      await Promise.all([new Promise((r) => https.close(r)), proxy.stop()]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// `count` processors this process may run on, picked at random so that runs side by side spread out.
function someProcessors(count) {
  const list = /^Cpus_allowed_list:\s*(\S+)$/m.exec(readFileSync("/proc/self/status", "utf8"))[1];
  const all = list.split(",").flatMap((r) => {
    const [a, b = a] = r.split("-").map(Number);
    return Array.from({ length: b - a + 1 }, (_, i) => a + i);
  });
  for (let i = all.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [all[i], all[j]] = [all[j], all[i]];
  }
  return all.slice(0, count).join(",");
}

let host, app, page, fixtures, hold;
before(async () => {
  assert.ok(existsSync(PROGRAM) && existsSync(MIC_MODULE), `build the test program first: cmake --build build --target quenvel_dictation_e2e`);
  fixtures = mkdtempSync(join(tmpdir(), "quenvel-dictation-model-"));
  const wav = join(fixtures, "speech.wav");
  const raw = join(fixtures, "speech.raw");
  execFileSync("espeak-ng", ["-w", wav, "list the files"]);
  execFileSync("sox", [wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw]);
  // While this file exists the microphone is slow to stop, and the transcription waits.
  hold = join(fixtures, "hold");
  host = await startModelHost(tinyWhisperModel());
  app = await openLocalShell({
    bin: PROGRAM,
    env: host.env,
    settings: { sessionRestore: "empty", services: { "voice-dictation": true }, voiceDictation: { engine: "local" } },
    prepare: (_page, core) => {
      // ALSA reads its configuration when the first recording opens the device.
      writeFileSync(
        join(core.home, ".asoundrc"),
        `pcm_type.quenvelmic { lib "${MIC_MODULE}" }\npcm.!default {\n type asym\n playback.pcm "null"\n capture.pcm { type plug slave.pcm { type quenvelmic file "${raw}" hold "${hold}" } }\n}\n`,
      );
      // Two processors of a shared machine, as a container's limit would give: the engine runs
      // as many threads as the core may use, and more would spin waiting on one another.
      execFileSync("taskset", ["-a", "-p", "-c", someProcessors(2), String(core.child.pid)], { stdio: "ignore" });
    },
  });
  page = app.page;
});

after(async () => {
  if (hold) rmSync(hold, { force: true });
  await app?.close();
  await host?.stop();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const pill = () => page.locator("[data-dictation-pill]");
const lastLine = async () => (await screenText(page)).split("\n").filter((l) => l.trim()).at(-1);
// The speech lasts 1.2 s: two seconds on the pill's clock hold all of it.
const recordedTwoSeconds = () => pill().getByText(/^0:(0[2-9]|[1-5][0-9])$/).waitFor({ timeout: 60_000 });

test("tried as a new user: the shortcut offers the model, its download shows, then the words are typed after a space and nothing runs", async () => {
  await page.keyboard.type("ls");
  await waitForScreen(page, /[$#] ls$/m);
  // Every text the pill shows and every value of the download's bar, however briefly.
  await page.evaluate(() => {
    window.__pill = [];
    window.__bar = [];
    new MutationObserver(() => {
      const t = document.querySelector("[data-dictation-pill]")?.textContent ?? "";
      if (t && window.__pill.at(-1) !== t) window.__pill.push(t);
      const v = document.querySelector('[data-dictation-model-dialog] [role="progressbar"]')?.getAttribute("aria-valuenow");
      if (v != null && window.__bar.at(-1) !== Number(v)) window.__bar.push(Number(v));
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });

  await page.keyboard.press("Control+Shift+Space");
  const dialog = page.getByRole("dialog", { name: "Download a speech model?" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: /^Download / }).click();
  await dialog.waitFor({ state: "detached", timeout: 180_000 });
  const bar = await page.evaluate(() => window.__bar);
  assert.ok(bar.filter((v) => v > 0 && v < 100).length >= 2, `the bar moved: ${bar}`);
  assert.deepEqual([...bar].sort((a, b) => a - b), bar, `the bar only moves forward: ${bar}`);
  assert.deepEqual(host.requests.slice(0, 2).map((r) => [r.host, r.path]), [["huggingface.co", MODEL_PATH], [STORAGE, STORED_PATH]]);
  assert.ok(host.requests.every((r) => !r.authorization), "no credential sent");

  // The dictation the shortcut asked for starts once the model is in place.
  await recordedTwoSeconds();
  await page.keyboard.press("Control+Shift+Space");
  // The first transcription loads the model.
  await waitForScreen(page, WORDS, 180_000);
  await pill().waitFor({ state: "detached" });
  const shown = await page.evaluate(() => window.__pill);
  assert.ok(shown.some((t) => t.startsWith("Recording")), JSON.stringify(shown));
  assert.ok(shown.includes("Transcribing…"), JSON.stringify(shown));
  assert.match(await lastLine(), WORDS, "the words wait at the prompt");
});

test("Esc while transcribing types nothing; the next dictation types only its own words", async () => {
  await page.locator(".xterm").click();
  await page.keyboard.press("Control+U");
  await waitForScreen(page, /[$#]$/m);
  assert.doesNotMatch(await screenText(page), /No such file|cannot access/, "the first dictation ran nothing");

  await page.keyboard.press("Control+Shift+Space");
  await recordedTwoSeconds();
  writeFileSync(hold, "");
  await page.keyboard.press("Control+Shift+Space");
  await pill().getByText("Transcribing…", { exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await pill().waitFor({ state: "detached" });
  // The recording stops and is transcribed; its answer comes to a page that no longer wants it.
  rmSync(hold);

  await page.keyboard.type("ls");
  await waitForScreen(page, /[$#] ls$/m);
  await page.keyboard.press("Control+Shift+Space");
  await recordedTwoSeconds();
  await page.keyboard.press("Control+Shift+Space");
  await waitForScreen(page, WORDS, 120_000);
  await pill().waitFor({ state: "detached" });
  const line = await lastLine();
  assert.match(line, WORDS);
  assert.equal((await screenText(page)).match(/hello/g).length, 1, "only the last dictation's words");
});
