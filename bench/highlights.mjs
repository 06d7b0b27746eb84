// Output throughput with highlight rules: `cat` of a 100 MB text file in a local shell through
// the real core into the page, with four colouring rules on (two of them match on most lines),
// against the same with the rules service off, taking turns in the same run. Prints both and
// their ratio per run (goal: under 1.3). The end is seen as in terminal_throughput.mjs: the
// shell asks for the cursor position after the file, answered once everything is parsed.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { writeTextFile } from "../e2e/peers/textFile.mjs";
import { spread, show, RUNS } from "./floor.mjs";
import { catInShell } from "./cat.mjs";

const FILE_BYTES = 100 * 1024 * 1024;
const GOAL = 1.3;

const rule = (id, pattern, regex, color) => ({ id, pattern, regex, caseSensitive: false, enabled: true, style: { color, bold: true } });
const RULES = [
  rule("fox", "fox", false, "#f87171"),
  rule("digits", "\\b\\d{4}\\b", true, "#fbbf24"),
  rule("error", "\\b(error|fatal|panic)\\b", true, "#60a5fa"),
  rule("failed", "failed", false, "#c084fc"),
];
const withRules = { sessionRestore: "empty", services: { "highlights-triggers": true }, highlights: { rules: RULES } };
const without = { sessionRestore: "empty", services: { "highlights-triggers": false } };

const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-hl-"));
try {
  const file = join(dir, "flood.txt");
  const { size } = writeTextFile(file, FILE_BYTES);
  const on = [];
  const off = [];
  for (let i = 0; i < RUNS; i++) {
    off.push((await catInShell(dir, file, { shellOptions: { settings: without } })).ms);
    on.push((await catInShell(dir, file, { shellOptions: { settings: withRules } })).ms);
  }
  const s = (xs) => show(spread(xs.map((x) => x / 1000)));
  const ratio = spread(on.map((x, i) => x / off[i]));
  console.log(`file: ${(size / 1048576).toFixed(1)} MB; ${RUNS} runs each, median [min, max]`);
  console.log(`cat without rules: ${s(off)} s`);
  console.log(`cat with four colouring rules: ${s(on)} s`);
  console.log(`ratio with rules / without: ${show(ratio)} (goal under ${GOAL}: ${ratio.median < GOAL ? "met" : "not met"})`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
