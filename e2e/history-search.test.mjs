// Command history against the real core: history files written by real bash, zsh and fish (and
// a file in PowerShell's ConsoleHost_history.txt format, which Debian has no PowerShell to
// write) imported through the History tab, the export read back, and "Search everywhere" over
// panes (a local bash and an SSH session kept in the background) and over the histories, whose
// two-line command is refused at a dash prompt and typed unrun at a bash one. The SSH sessions
// go to a real sshd on 127.0.0.2 as the throwaway test user, whose scratch HOME's .profile
// starts bash or stays in dash.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openShellBoxes, scratch } from "./peers/shellBoxes.mjs";
import { waitFor } from "./peers/terminal.mjs";

let files, boxes, page, pane, idOf, textOf, screenHas;

// History files as the shells themselves write them.
function realHistories() {
  const bash = join(files, ".bash_history");
  execFileSync("bash", ["--norc", "-c", `unset HISTFILE; HISTTIMEFORMAT='%F %T '; set -o history; history -s 'ls -la /srv'; history -s 'git status'; history -s 'git status'; history -w ${bash}`]);
  const zhome = scratch("qz-");
  execFileSync("zsh", ["-f", "-i", "-c", "HISTSIZE=100; SAVEHIST=100; setopt EXTENDED_HISTORY; print -s 'echo →'; print -s $'echo one\\necho two'; fc -W $HOME/.zsh_history"], {
    env: { ...process.env, HOME: zhome },
    stdio: "ignore",
  });
  const zsh = join(files, ".zsh_history");
  writeFileSync(zsh, readFileSync(join(zhome, ".zsh_history")));
  // fish saves what is typed at its prompt.
  const fhome = scratch("qf-");
  // With this folder present fish starts no background job filling it, which would race the
  // cleanup below.
  mkdirSync(join(fhome, "fish", "generated_completions"), { recursive: true });
  execFileSync("sh", ["-c", `(sleep 3; printf 'echo from fish\\r'; sleep 1; printf 'exit\\r'; sleep 1) | timeout 30 script -qfc fish /dev/null`], {
    env: { ...process.env, HOME: fhome, XDG_DATA_HOME: fhome, XDG_CONFIG_HOME: fhome },
    stdio: "ignore",
  });
  const fish = join(files, "fish_history");
  writeFileSync(fish, readFileSync(join(fhome, "fish", "fish_history")));
  const ps = join(files, "ConsoleHost_history.txt");
  writeFileSync(ps, "Get-ChildItem C:\\\r\nSet-Location `\r\n  C:\\Users\r\ndir\r\n");
  const json = join(files, "commands.json");
  writeFileSync(json, JSON.stringify(["uptime", { command: "df -h" }]));
  const big = join(files, "big_history");
  writeFileSync(big, Buffer.alloc(20_971_521, 0x61));
  for (const d of [zhome, fhome]) rmSync(d, { recursive: true, force: true });
  return { bash, zsh, fish, ps, json, big };
}

let hist;
const exported = () => join(files, "exported.txt");

before(async () => {
  files = scratch("quenvel-hist-files-");
  hist = realHistories();
  writeFileSync(join(files, "answers"), exported() + "\n");
  boxes = await openShellBoxes({ env: { QUENVEL_TEST_DIALOG_ANSWERS: join(files, "answers") } });
  ({ page, pane, idOf, textOf, screenHas } = boxes);
});

after(async () => {
  await boxes?.close();
  if (files) rmSync(files, { recursive: true, force: true });
});

async function openHost(name) {
  await page.locator(`[data-sidebar-host="${name}"] > button[data-row-main]`).click();
  const p = pane(name);
  await p.and(page.locator('[data-session-status="connected"]')).waitFor({ timeout: 30_000 });
  await screenHas(p, /\$ ?$/m, "a prompt in " + name);
  return p;
}

async function typeIn(p, line) {
  await p.locator(".xterm").click();
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

async function statusIs(status, re) {
  let last = "";
  try {
    await waitFor(async () => re.test((last = await status.innerText())), "the status");
  } catch {
    assert.fail(`the status never matched ${re}: ${last}`);
  }
}

const importDialog = () => page.locator("[data-history-import]");
const overlay = () => page.locator("[data-search-overlay]");
let local;

async function pick(path) {
  await importDialog().locator("[data-history-picker]").setInputFiles(path);
}

test("history files from real shells import into the global library with their formats", async () => {
  await page.getByRole("button", { name: "Open a local terminal" }).click();
  local = page.locator("[data-pane-id]").first();
  await local.and(page.locator('[data-session-status="connected"]')).waitFor({ timeout: 30_000 });
  await local.getByRole("button", { name: "Session tools" }).click();
  const tools = local.getByRole("complementary", { name: "Session tools" });
  await tools.getByText("No history yet").waitFor();
  await tools.getByRole("button", { name: "Import shell history" }).click();
  await importDialog().getByRole("heading", { name: "Import shell history" }).waitFor();

  const result = importDialog().locator("[data-history-result]");
  const cases = [
    [hist.bash, "bash", ["$ ls -la /srv", "$ git status"], "2 commands · 3 found"],
    [hist.zsh, "zsh", ["$ echo →", "$ echo one ⏎ echo two"], "2 commands"],
    [hist.fish, "fish", ["$ echo from fish", "$ exit"], "2 commands"],
    [hist.ps, "powershell", ["$ Get-ChildItem C:\\", "$ Set-Location ⏎ C:\\Users", "$ dir"], "3 commands"],
    [hist.json, "json", ["$ uptime", "$ df -h"], "2 commands"],
  ];
  for (const [file, format, lines, count] of cases) {
    await pick(file);
    await result.getByText(format, { exact: true }).waitFor();
    assert.deepEqual(await result.locator("li").allInnerTexts(), lines, file);
    assert.equal(await result.locator("p").first().innerText(), count + "\n" + format);
  }
  await pick(hist.big);
  await importDialog().getByText('"big_history" is larger than 20MB and can’t be imported.').waitFor();

  await pick(hist.zsh);
  await result.getByText("zsh", { exact: true }).waitFor();
  await importDialog().getByLabel("Import into").selectOption({ label: "Global command library" });
  await importDialog().getByRole("button", { name: "Import 2" }).click();
  const notice = page.getByRole("dialog", { name: "History imported" });
  await notice.getByText("Imported 2 commands into the global command library.").waitFor();
  await notice.getByRole("button", { name: "OK" }).click();

  // Pasted lines go into the session.
  await tools.getByRole("button", { name: "Import shell history" }).click();
  await importDialog().getByRole("radio", { name: "Paste" }).click();
  await importDialog().getByLabel("Commands").fill("echo pasted-1\necho pasted-1\necho pasted-2\n");
  await importDialog().getByText("plain", { exact: true }).waitFor();
  assert.equal(await importDialog().getByLabel("Import into").inputValue(), "session");
  await importDialog().getByRole("button", { name: "Import 2" }).click();
  await page.getByRole("dialog", { name: "History imported" }).getByRole("button", { name: "OK" }).click();
  await tools.getByText("2 commands").waitFor();
});

test("the History tab runs, exports and clears the session's commands", async () => {
  const tools = local.getByRole("complementary", { name: "Session tools" });
  const rows = tools.getByRole("list", { name: "Command history" }).getByRole("listitem");
  assert.deepEqual(await rows.locator("code").allInnerTexts(), ["echo pasted-2", "echo pasted-1"]);
  await rows.first().getByRole("button", { name: "Run" }).click();
  await screenHas(local, /^pasted-2$/m, "the command ran");
  await tools.getByText("3 commands").waitFor();
  await tools.getByRole("button", { name: "Export" }).click();
  await waitFor(async () => {
    try {
      return readFileSync(exported(), "utf8") === "echo pasted-1\necho pasted-2\necho pasted-2\n";
    } catch {
      return false;
    }
  }, "the export was written");

  await rows.first().hover();
  await rows.first().getByRole("button", { name: "Save as snippet" }).click();
  await tools.getByRole("textbox", { name: "Name" }).waitFor();
  assert.equal(await tools.getByRole("textbox", { name: "Name" }).inputValue(), "echo pasted-2");
  assert.equal(await tools.getByRole("textbox", { name: "Command" }).inputValue(), "echo pasted-2");
  await tools.getByRole("button", { name: "Cancel" }).click();
  await tools.getByRole("tab", { name: "History" }).click();

  await tools.getByRole("button", { name: "Clear history" }).click();
  const ask = page.getByRole("alertdialog", { name: "Clear history?" }).or(page.getByRole("dialog", { name: "Clear history?" }));
  await ask.getByText("The command history for this session will be deleted.").waitFor();
  await ask.getByRole("button", { name: "Clear" }).click();
  await tools.getByText("No history yet").waitFor();
});

test("Search everywhere finds lines in every pane, a wrapped one whole and one in the background", async () => {
  await typeIn(local, "printf 'needle-%s\\n' one two; printf 'x%.0s' $(seq 280); echo needle-wrapped-tail");
  await screenHas(local, /needle-wrapped-tail/, "the long line");
  const dash = await openHost("dashbox");
  await typeIn(dash, "echo needle-in-dash");
  await screenHas(dash, /^needle-in-dash$/m, "dash printed");
  // The dash session goes to the background.
  await dash.getByRole("button", { name: /^Close/ }).last().click();
  await page.getByRole("button", { name: "Keep running in the background" }).click();
  await dash.waitFor({ state: "detached" });

  await local.locator(".xterm").click();
  await page.keyboard.press("Control+Shift+G");
  await overlay().getByLabel("Search all panes").fill("needle-");
  const status = overlay().locator("[data-search-status]");
  // Each pane's echoed command line matches too.
  await statusIs(status, /^6 lines in 2 panes$/);
  const panes = overlay().locator("[data-search-pane]");
  assert.equal(await panes.count(), 2);
  assert.match(await panes.nth(1).locator("h3").innerText(), /dashbox\s+In the background/);
  // The printed line wraps over two rows and is found as one, its preview cut at the start.
  const wrapped = overlay().locator("[data-search-result]").filter({ hasText: /^…x{100,}needle-wrapped-tail$/ });
  assert.equal(await wrapped.count(), 1);

  await overlay().getByRole("button", { name: "Regular expression" }).click();
  await overlay().getByLabel("Search all panes").fill("needle-[");
  await overlay().getByText("Invalid pattern").waitFor();
  await overlay().getByLabel("Search all panes").fill("needle-in-d.sh");
  await statusIs(status, /^2 lines in 1 pane$/);
  await page.keyboard.press("Enter");
  await overlay().waitFor({ state: "detached" });
  const back = pane("dashbox");
  await back.waitFor();
  const find = back.getByRole("textbox", { name: "Find" });
  await find.waitFor();
  assert.equal(await find.inputValue(), "needle-in-d.sh");
  assert.equal(await page.evaluate(() => window.QuenvelPage.store.getState().activeSessionId), await idOf(back));
  await waitFor(async () => (await page.evaluate((id) => window.QuenvelPage.getTerminal(id).getSelection(), await idOf(back))) === "needle-in-dash", "the match selected");
  await page.keyboard.press("Escape");
});

test("the history search finds an import by its source and types it unrun; a two-line one only where bracketed paste is on", async () => {
  const bash = await openHost("bashbox");
  await typeIn(bash, "echo bash-ready");
  await screenHas(bash, /^bash-ready$/m, "bash ran");
  await page.keyboard.press("Control+Shift+R");
  await overlay().getByLabel("Search command history").fill("echo →");
  const first = overlay().locator("[data-search-result]").first();
  assert.equal(await first.locator("[data-history-source]").innerText(), "Imported");
  await page.keyboard.press("Enter");
  await overlay().waitFor({ state: "detached" });
  await screenHas(bash, /^\$ echo →$/m, "typed at the prompt");

  await page.keyboard.press("Control+u");
  await page.keyboard.press("Control+Shift+R");
  await overlay().getByLabel("Search command history").fill("echo one");
  await page.keyboard.press("Enter");
  await overlay().waitFor({ state: "detached" });
  await screenHas(bash, /echo one\n(> )?echo two$/m, "both lines typed, not run");
  assert.doesNotMatch(await textOf(bash), /^one$/m);
  await page.keyboard.press("Control+c");

  const dash = pane("dashbox");
  await dash.locator(".xterm").click();
  await page.keyboard.press("Control+Shift+R");
  await overlay().getByLabel("Search command history").fill("echo one");
  await overlay().locator("[data-history-command]").filter({ hasText: "echo one ⏎ echo two" }).click();
  await overlay().getByText("This command has more than one line, so the shell would run it. Run it from the History tab.").waitFor();
  await page.keyboard.press("Escape");
  await overlay().waitFor({ state: "detached" });
  assert.doesNotMatch(await textOf(dash), /echo one/);
});
