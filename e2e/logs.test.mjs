// Session logs and recordings against the real core and a real shell: a new terminal logged and
// recorded automatically, a recording that Debian's asciinema plays, a resize recorded, the logs
// view listing files being written, the player shortening a long pause, the search overlay's
// logs mode opening a hit in the logs view (and the page standing after it closes), and the
// indicator stopping both.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openLocalShell, run, waitFor, waitForScreen } from "./peers/terminal.mjs";

let shell;
let page;
let dir;

const fileOf = (ext) => (existsSync(dir) ? readdirSync(dir).find((n) => n.endsWith(ext)) : undefined);
const textOf = (name) => readFileSync(join(dir, name), "utf8");

before(async () => {
  shell = await openLocalShell({
    settings: { services: { "session-logging": true }, sessionLogging: { autoLog: "all", autoRecord: true } },
  });
  page = shell.page;
  dir = join(shell.core.home, "data", "com.brastonel.client", "logs");
});

after(async () => {
  await shell?.close();
});

test("a new terminal is logged and recorded; asciinema plays the recording", async () => {
  await run(page, "echo log-$((6*7))");
  await waitForScreen(page, /^log-42$/m);
  const log = await waitFor(() => {
    const n = fileOf(".log");
    return n && /^log-42$/m.test(textOf(n)) ? n : null;
  }, "the log holds the output");
  assert.match(log, /_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$/);
  assert.match(textOf(log), /^Quenvel session log: .+\nStarted \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n\n/);
  assert.equal(statSync(join(dir, log)).mode & 0o777, 0o600);

  const cast = await waitFor(() => {
    const n = fileOf(".cast");
    return n && textOf(n).includes("log-42") ? n : null;
  }, "the recording holds the output");
  const header = JSON.parse(textOf(cast).split("\n")[0]);
  assert.deepEqual(Object.keys(header), ["version", "width", "height", "timestamp", "title", "env"]);
  const played = execFileSync("script", ["-qc", `asciinema cat ${join(dir, cast)}`, "/dev/null"], { encoding: "utf8" });
  assert.match(played, /log-42/);

  await page.setViewportSize({ width: 700, height: 500 });
  await waitFor(() => /\[[\d.]+,"r","\d+x\d+"\]/.test(textOf(cast)), "a resize event in the recording");
});

test("the logs view lists both files as being written, and plays a long pause in two seconds", async () => {
  const events = ['{"version":2,"width":40,"height":5}', '[0.5,"o","before-pause\\r\\n"]', '[600.5,"o","after-pause\\r\\n"]'];
  writeFileSync(join(dir, "pause.cast"), events.join("\n") + "\n");
  await page.locator("[data-pane-id]").getByRole("button", { name: "More" }).click();
  await page.getByText("Logs and recordings…").click();
  const view = page.locator("[data-logs-view]");
  for (const ext of [".log", ".cast"]) {
    const row = view.locator(`[data-log-file="${fileOf(ext)}"]`);
    await row.getByText("Writing").waitFor();
    assert.equal(await row.getByRole("button", { name: "Delete" }).isDisabled(), true);
  }
  await view.locator('[data-log-file="pause.cast"] button').first().click();
  await view.locator("[data-cast-player] .xterm-rows", { hasText: "after-pause" }).waitFor();
  await waitFor(async () => (await view.locator("[data-cast-position]").textContent()) === "0:02 / 0:02", "played to its end");
  await view.getByRole("button", { name: "Done" }).click();
});

test("the palette's log search finds a line and opens the logs view at it", async () => {
  const lines = Array.from({ length: 400 }, (_, i) => (i === 299 ? "the Needle-Line is here" : `filler ${i}`));
  writeFileSync(join(dir, "older.log"), lines.join("\n") + "\n");
  await page.getByRole("button", { name: /^Search hosts and commands/ }).click();
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill("search session logs");
  await palette.locator('[data-command-id="search-logs"]').click();
  const overlay = page.locator('[data-search-overlay="logs"]');
  await overlay.getByLabel("Search session logs").fill("needle-line");
  const hit = overlay.locator('[data-log-search-file="older.log"] [data-log-search-hit="300"]');
  assert.equal(await hit.locator("mark").textContent(), "Needle-Line");
  await overlay.getByRole("button", { name: "Aa" }).click();
  await overlay.locator("[data-log-search-status]", { hasText: "No matches" }).waitFor();
  await overlay.getByRole("button", { name: "Aa" }).click();
  await hit.click();
  await overlay.waitFor({ state: "detached" });
  const marked = page.locator("[data-logs-view] [data-log-mark]");
  assert.equal(await marked.textContent(), "the Needle-Line is here\n");
  await page.locator("[data-logs-view]").getByRole("button", { name: "Done" }).click();
});

test("the indicator stops both loggers", async () => {
  const indicator = page.getByRole("button", { name: "Logging and recording (click to stop)" });
  await indicator.click();
  await indicator.waitFor({ state: "detached" });
  const listed = await waitFor(async () => {
    const r = await shell.core.call("session_log_list", {});
    return r.body.every((f) => !f.active) ? r.body : null;
  }, "no file is written any more");
  assert.equal(listed.filter((f) => f.name !== "pause.cast" && f.name !== "older.log").length, 2);
});
