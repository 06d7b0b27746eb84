// Smart input's cost at a local shell prompt, in headless Chromium through the real core: key
// press to drawn echo (as key_echo.mjs) with smart input on, a 100,000-command library and a
// full smart history (40 hosts of 500 commands, this computer's among them), against the same
// page with smart input off (goal at most 1.1); and `cat` of a 100 MB file, on against off (goal
// at most 1.15). On and off take turns in the same run; each run prints its ratio.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openLocalShell } from "../e2e/peers/terminal.mjs";
import { writeTextFile } from "../e2e/peers/textFile.mjs";
import { spread, show, RUNS } from "./floor.mjs";
import { catInShell } from "./cat.mjs";
import { echoMedian, KEYS } from "./echo.mjs";

const ECHO_GOAL = 1.1;
const CAT_GOAL = 1.15;
const FILE_BYTES = 100 * 1024 * 1024;
const LIBRARY = 100_000;
const HOSTS = 40;
const PER_HOST = 500;

// Commands with many that start as the typed keys do, so every key has candidates to rank.
const verbs = ["kubectl get pods -n", "kill -9", "git log --oneline", "ls -la /srv", "docker ps -a --filter name=", "journalctl -u"];
const command = (i) => `${verbs[i % verbs.length]} app-${i}`;
const library = Array.from({ length: LIBRARY }, (_, i) => command(i));
const smartHistory = {};
for (let h = 0; h < HOSTS; h++)
  smartHistory[h === 0 ? "local" : `ops@host-${h}.example`] = { updatedAt: h, commands: Array.from({ length: PER_HOST }, (_, i) => command(h * PER_HOST + i)) };

const on = {
  settings: { sessionRestore: "empty", services: { "smart-input": true }, smartInput: { autocomplete: true, nextCommand: true } },
  async prepare(page, core) {
    const dataDir = join(core.home, "data", "com.brastonel.client");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "brastonel_state.json"), JSON.stringify({ version: 2, savedHosts: [], globalHistory: library, lastSavedAt: 5, origin: core.origin }));
    await page.addInitScript((h) => localStorage.setItem("quenvel_smart_history_v1", h), JSON.stringify(smartHistory));
  },
};
const off = { settings: { sessionRestore: "empty", services: { "smart-input": false } } };

const ratio = (a, b) => spread(a.map((x, i) => x / b[i]));
const verdict = (r, goal) => `${show(r)} (goal at most ${goal}: ${r.median <= goal ? "met" : "not met"})`;

const withOn = await openLocalShell(on);
const withOff = await openLocalShell(off);
const echoOn = [], echoOff = [];
try {
  // Smart input is at work on this page: the library's commands are offered.
  await withOn.page.keyboard.type("kub");
  await withOn.page.locator("[data-smart-popup]").waitFor({ timeout: 30_000 });
  await withOn.page.keyboard.press("Control+U");
  await withOn.page.locator("[data-smart-popup]").waitFor({ state: "detached" });
  for (let r = 0; r < RUNS; r++) {
    await withOff.page.bringToFront();
    echoOff.push(await echoMedian(withOff.page));
    await withOn.page.bringToFront();
    echoOn.push(await echoMedian(withOn.page));
  }
} finally {
  await withOn.close();
  await withOff.close();
}
console.log(`key press to drawn echo, local shell, Chromium, ${RUNS} runs of ${KEYS} keys (median [min, max] of the runs' medians):`);
console.log(`  smart input off:                ${show(spread(echoOff))} ms`);
console.log(`  on, ${LIBRARY} library commands, ${HOSTS}x${PER_HOST} history: ${show(spread(echoOn))} ms`);
console.log(`  ratio on / off:                 ${verdict(ratio(echoOn, echoOff), ECHO_GOAL)}`);

const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-smart-"));
try {
  const file = join(dir, "flood.txt");
  const { size } = writeTextFile(file, FILE_BYTES);
  const catOn = [], catOff = [];
  for (let r = 0; r < RUNS; r++) {
    catOff.push((await catInShell(dir, file, { shellOptions: off })).ms);
    catOn.push((await catInShell(dir, file, { shellOptions: on })).ms);
  }
  const s = (xs) => show(spread(xs.map((x) => x / 1000)));
  console.log(`cat of ${(size / 1048576).toFixed(1)} MB; ${RUNS} runs each, median [min, max]`);
  console.log(`  smart input off: ${s(catOff)} s`);
  console.log(`  smart input on:  ${s(catOn)} s`);
  console.log(`  ratio on / off:  ${verdict(ratio(catOn, catOff), CAT_GOAL)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
