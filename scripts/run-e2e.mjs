// Runs the browser test files in the order given, `jobs` at a time (node's own runner sorts them
// by name), and reports TAP; exits 1 when a test failed. A file ends once its tests have, even if
// a peer it started (a browser whose page never came up) holds it open.
// Usage: node scripts/run-e2e.mjs JOBS FILE...
import { run } from "node:test";
import { tap } from "node:test/reporters";

const [jobs, ...files] = process.argv.slice(2);
const stream = run({ files, concurrency: Number(jobs), forceExit: true });
stream.on("test:fail", () => (process.exitCode = 1));
stream.compose(tap).pipe(process.stdout);
