// File transfers through a built-in SSH session's terminal on a real sshd. ZMODEM against
// Debian's lrzsz: sz saves files into the folder picked in the page (a second copy beside the
// first when the user keeps both; Ctrl-C deletes the part), rz takes a file chosen in the page.
// trzsz against its own tsz and trz: the same both ways, and a cancelled pick leaves nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "./peers/keyHost.mjs";
import { settingsDialog, closeSettings } from "./peers/settings.mjs";
import { focusedPane, paneText, run as typeLine, screenText, waitFor, waitForScreen } from "./peers/terminal.mjs";

const sha = (b) => createHash("sha256").update(b).digest("hex");
const NOT_BUILTIN = "ZMODEM (rz/sz) works on built-in SSH sessions only. trzsz (trz/tsz) works on every session.";

let host;
let core;
let browser;
let page;
let remote;
let saveDir;
let data;
let answers;

before(async () => {
  // The server's side: the files sz sends and the folder rz writes into.
  remote = mkdtempSync(join(tmpdir(), "quenvel-zm-remote-"));
  chmodSync(remote, 0o777);
  data = randomBytes(5 * 1024 * 1024);
  writeFileSync(join(remote, "data.bin"), data, { mode: 0o644 });
  writeFileSync(join(remote, "big.bin"), randomBytes(48 * 1024 * 1024), { mode: 0o644 });
  // trzsz's own programs, run on the server by Debian's node.
  cpSync(new URL("../ui/node_modules/trzsz", import.meta.url).pathname, join(remote, "trzsz"), { recursive: true, dereference: true });
  saveDir = mkdtempSync(join(tmpdir(), "quenvel-zm-save-"));
  // Every folder question of the core is answered with the save folder.
  answers = mkdtempSync(join(tmpdir(), "quenvel-zm-answers-"));
  writeFileSync(join(answers, "folders"), (saveDir + "\n").repeat(10));
  host = await openKeyHost({ env: { QUENVEL_TEST_DIALOG_ANSWERS: join(answers, "folders") }, settings: { services: { "terminal-io": true } } });
  ({ core, browser, page } = host);
  await run(page, `cd ${remote}`);
});

after(async () => {
  await host?.close();
  for (const d of [remote, saveDir, answers]) if (d) rmSync(d, { recursive: true, force: true });
});

// The panel's buttons take the focus: the terminal gets it back for typing.
const focusTerminal = () => page.locator(".xterm-helper-textarea").focus();

async function run(page, line) {
  await focusTerminal();
  await typeLine(page, line);
}

const panel = () => page.locator("[data-transfer-panel]");
const panelStage = () => panel().getAttribute("data-transfer-panel", { timeout: 1_000 }).catch(() => null);
const whole = (path, want) => existsSync(path) && readFileSync(path).length === want.length && sha(readFileSync(path)) === sha(want);

// The shell's prompt may have gone with the dropped rest of a transfer: Enter asks again.
async function shellAnswers() {
  const marker = "back-" + Date.now();
  await waitFor(async () => {
    await run(page, "echo " + marker);
    return (await screenText(page)).includes(marker + "\n$");
  }, "the shell answering again", 30_000);
}

async function receive(command) {
  await run(page, command);
  await panel().getByRole("button", { name: "Choose folder…" }).click();
}

test("sz saves the file whole; the same file again, kept both, lands beside it as name (1)", async () => {
  await receive("sz data.bin");
  await waitFor(() => whole(join(saveDir, "data.bin"), data), "data.bin whole in the save folder", 60_000);
  await waitFor(async () => (await panelStage()) === null, "the finished record to close itself", 20_000);
  await receive("sz data.bin");
  const question = page.getByRole("dialog", { name: "File already exists" });
  await question.getByRole("button", { name: "Keep both" }).click();
  await waitFor(() => whole(join(saveDir, "data (1).bin"), data), "the second copy as data (1).bin", 60_000);
  assert.ok(whole(join(saveDir, "data.bin"), data), "the first copy is untouched");
});

test("rz receives a file chosen in the page byte for byte", async () => {
  const local = join(saveDir, "up.bin");
  const bytes = randomBytes(300_000);
  writeFileSync(local, bytes);
  await run(page, "rz");
  const chooser = page.waitForEvent("filechooser");
  await panel().getByRole("button", { name: "Choose files…" }).click();
  await (await chooser).setFiles(local);
  await waitFor(() => whole(join(remote, "up.bin"), bytes), "up.bin whole on the server", 60_000);
});

test("tsz saves into the picked folder, trz takes a chosen file, and a cancelled pick leaves no record", async () => {
  await waitFor(async () => (await panelStage()) === null, "no transfer left", 20_000);
  const t = randomBytes(200_000);
  writeFileSync(join(remote, "t.bin"), t, { mode: 0o644 });
  await receive("node trzsz/bin/tsz.js t.bin");
  await waitFor(() => whole(join(saveDir, "t.bin"), t), "t.bin whole in the save folder", 60_000);
  await waitFor(async () => (await panelStage()) === null, "the finished record to close itself", 20_000);

  const local = join(saveDir, "tup.bin");
  const bytes = randomBytes(150_000);
  writeFileSync(local, bytes);
  await run(page, "node trzsz/bin/trz.js");
  const chooser = page.waitForEvent("filechooser");
  await panel().getByRole("button", { name: "Choose files…" }).click();
  await (await chooser).setFiles(local);
  await waitFor(() => whole(join(remote, "tup.bin"), bytes), "tup.bin whole on the server", 60_000);
  await waitFor(async () => (await panelStage()) === null, "the finished record to close itself", 20_000);

  await run(page, "node trzsz/bin/trz.js");
  await panel().getByRole("button", { name: "Cancel" }).click();
  await waitForScreen(page, /\$ ?$/m, 20_000);
  await waitFor(async () => (await panelStage()) === null, "no record left", 20_000);
});

test("Ctrl-C halfway through sz deletes the part and says cancelled", async () => {
  await waitFor(async () => (await panelStage()) === null, "no transfer left", 20_000);
  await receive("sz big.bin");
  await waitFor(() => existsSync(join(saveDir, "big.bin")), "the part on disk", 30_000);
  await focusTerminal();
  await page.keyboard.press("Control+C");
  await waitFor(async () => (await panel().textContent())?.includes("Transfer cancelled"), "the cancelled record", 20_000);
  await waitFor(() => !readdirSync(saveDir).includes("big.bin"), "the part deleted", 20_000);
  await panel().getByRole("button", { name: "Close" }).click();
  await shellAnswers();
});

test("sz in a local shell says ZMODEM needs a built-in SSH session, and the shell goes on", async () => {
  await waitFor(async () => (await panelStage()) === null, "no transfer left", 20_000);
  await focusTerminal();
  await page.keyboard.press("Control+Shift+T");
  const local = page.locator('[data-pane-id^="local-"][data-session-status="connected"]');
  await local.waitFor({ timeout: 20_000 });
  const id = await local.getAttribute("data-pane-id");
  await waitFor(async () => (await focusedPane(page)) === id, "the keyboard in the local terminal");
  await typeLine(page, `sz ${join(remote, "data.bin")}`);
  const flat = async () => (await paneText(page, id)).replace(/\s+/g, "");
  await waitFor(async () => (await flat()).includes(NOT_BUILTIN.replace(/\s+/g, "")), "the notice in the local terminal", 20_000);
  const localPanel = local.locator("[data-transfer-panel]");
  assert.equal(await localPanel.getAttribute("data-transfer-panel"), "failed");
  assert.match(await localPanel.textContent(), /Transfer failed: ZMODEM needs a built-in SSH session/);
  // sz was told to stop: the local shell takes commands again.
  await waitFor(async () => {
    await typeLine(page, "echo local-$((6*7))");
    return /^local-42$/m.test(await paneText(page, id));
  }, "the local shell answering", 30_000);
  await localPanel.getByRole("button", { name: "Close" }).click();
  await local.getByRole("button", { name: "Close session" }).click();
  await page.locator(`[data-pane-id="${id}"]`).waitFor({ state: "detached" });
});

test("trz -d takes a folder chosen in the page, its tree whole on the server", async () => {
  await waitFor(async () => (await panelStage()) === null, "no transfer left", 20_000);
  const top = join(saveDir, "tree");
  mkdirSync(join(top, "sub", "deeper"), { recursive: true });
  const files = { "a.bin": randomBytes(120_000), "sub/b.txt": Buffer.from("bee\n"), "sub/deeper/c.bin": randomBytes(70_000) };
  for (const [rel, bytes] of Object.entries(files)) writeFileSync(join(top, rel), bytes);
  await run(page, "node trzsz/bin/trz.js -d");
  await panel().getByText("The server is waiting for a folder (trz -d).").waitFor();
  const chooser = page.waitForEvent("filechooser");
  await panel().getByRole("button", { name: "Choose folder…" }).click();
  await (await chooser).setFiles(top);
  for (const [rel, bytes] of Object.entries(files)) await waitFor(() => whole(join(remote, "tree", rel), bytes), `tree/${rel} whole on the server`, 60_000);
  await waitFor(async () => (await panelStage()) === null, "the finished record to close itself", 20_000);
});

test("a trzsz start cancelled in its picker leaves no record, and typing reaches the shell", async () => {
  writeFileSync(join(remote, "c.bin"), randomBytes(1_000), { mode: 0o644 });
  for (const command of ["node trzsz/bin/tsz.js c.bin", "node trzsz/bin/trz.js -d"]) {
    await waitFor(async () => (await panelStage()) === null, "no transfer left", 20_000);
    await run(page, command);
    await panel().getByRole("button", { name: "Cancel" }).click();
    await waitFor(async () => (await panelStage()) === null, `no record left after ${command}`, 20_000);
    await shellAnswers();
  }
  assert.ok(!readdirSync(saveDir).includes("c.bin"), "nothing saved");
});

const notice = () => page.locator("[data-session-notice]");
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
const ask = () => page.getByRole("alertdialog", { name: "Clipboard request" });
let marks = 0;

// Prints what `body` (shell words) makes as an OSC 52 request, then a mark: once the mark is on
// the screen the request has been read.
async function programAsks(body) {
  const mark = "osc-" + ++marks;
  await run(page, `clear; printf '\\033]52;c;'; ${body}; printf '\\a'; echo ${mark}-$((1+1))`);
  await waitForScreen(page, new RegExp(`^${mark}-2$`, "m"), 20_000);
}
const encoded = (shell) => `${shell} | base64 -w0`;
const letters = (n) => `head -c ${n} /dev/zero | tr '\\0' a`;

async function dismissNotice() {
  if ((await notice().count()) > 0) await notice().click({ timeout: 2_000 }).catch(() => {});
  await notice().waitFor({ state: "detached" });
}

test("a program's OSC 52 copies follow the setting; reads are refused once; oversize and malformed requests copy nothing", async () => {
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.origin });
  await page.evaluate(() => navigator.clipboard.writeText("before"));

  // Asked each time: Ignore copies nothing; Always allow copies and allows from then on.
  await programAsks(encoded("printf 'one two'"));
  await ask().getByText("A program in this terminal wants to copy 7 characters to your clipboard.").waitFor();
  await ask().getByRole("button", { name: "Ignore" }).click();
  await ask().waitFor({ state: "detached" });
  assert.equal(await clipboard(), "before");
  const spaced = "tab\there   and\nthere";
  await programAsks(encoded(`printf 'tab\\there   and\\nthere'`));
  await ask().getByText("tab here and there", { exact: true }).waitFor();
  await ask().getByRole("button", { name: "Always allow" }).click();
  await waitFor(async () => (await clipboard()) === spaced, "the copy after Always allow");
  await notice().getByText(`The program copied ${spaced.length} characters to your clipboard`).waitFor();

  // Allowed: the largest text copies at once, one character more is too much (as is a longer
  // encoding of any text).
  await dismissNotice();
  await programAsks(encoded(letters(524_288)));
  await notice().getByText("The program copied 524,288 characters to your clipboard").waitFor();
  assert.equal((await clipboard()).length, 524_288);
  await page.evaluate(() => navigator.clipboard.writeText("before"));
  for (const n of [524_289, 530_000]) {
    await dismissNotice();
    await programAsks(encoded(letters(n)));
    await notice().getByText("A program tried to copy too much text to your clipboard").waitFor();
  }
  assert.equal(await clipboard(), "before");

  // Malformed: no copy and no word, even allowed.
  for (const body of ["printf ''", "printf 'not*base64'", "printf QUJDR", "printf 'QUJD===='"]) {
    await dismissNotice();
    await programAsks(body);
    assert.equal(await notice().count(), 0, body);
  }
  assert.equal(await clipboard(), "before");
  assert.equal(await ask().count(), 0);

  // A read is never answered; the session is told once.
  await programAsks("printf '?'");
  await notice().getByText("A program asked to read your clipboard. Quenvel never allows that.").waitFor();
  await dismissNotice();
  await programAsks("printf '?'");
  assert.equal(await notice().count(), 0);
  // An answer would have reached the shell as typed text, the clipboard in Base64.
  assert.doesNotMatch(await screenText(page), /YmVmb3Jl/);
});

// Pixels of the picture layer near `rgb`.
const layerPixels = (rgb) =>
  page.evaluate(([r, g, b]) => {
    const c = document.querySelector(".xterm-image-layer");
    if (!c || c.width === 0 || c.height === 0) return 0;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && Math.abs(d[i] - r) < 60 && Math.abs(d[i + 1] - g) < 60 && Math.abs(d[i + 2] - b) < 60) n++;
    return n;
  }, rgb);

async function setPictures(on) {
  const name = "Images and transfers in the terminal";
  await page.getByRole("button", { name: /^Settings/ }).click();
  await settingsDialog(page).getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "Services" }).click();
  await settingsDialog(page).getByRole("switch", { name }).click();
  await settingsDialog(page).getByRole("switch", { name, checked: on }).waitFor();
  await closeSettings(page);
}

test("img2sixel and chafa pictures are drawn into the image layer while the service is on, and not while it is off", async () => {
  for (const [name, colour] of [["red", "#ff0000"], ["blue", "#0000ff"], ["green", "#00ff00"]]) {
    execFileSync("convert", ["-size", "64x64", "xc:" + colour, join(remote, name + ".png")]);
    chmodSync(join(remote, name + ".png"), 0o644);
  }
  await run(page, "clear; img2sixel red.png; echo pic-$((1+1))");
  await waitForScreen(page, /^pic-2$/m, 20_000);
  await waitFor(async () => (await layerPixels([255, 0, 0])) > 100, "img2sixel's red picture in the image layer", 20_000);
  await run(page, "clear; chafa -f sixels -s 10x5 blue.png; echo pic-$((2+1))");
  await waitForScreen(page, /^pic-3$/m, 20_000);
  await waitFor(async () => (await layerPixels([0, 0, 255])) > 100, "chafa's blue picture in the image layer", 20_000);

  await setPictures(false);
  await page.locator(".xterm-image-layer").waitFor({ state: "detached" });
  await run(page, "clear; img2sixel green.png; chafa -f sixels -s 10x5 green.png; echo pic-$((3+1))");
  await waitForScreen(page, /^pic-4$/m, 20_000);
  assert.equal(await page.locator(".xterm-image-layer").count(), 0);
  await setPictures(true);
  await run(page, "clear; img2sixel green.png; echo pic-$((4+1))");
  await waitForScreen(page, /^pic-5$/m, 20_000);
  await waitFor(async () => (await layerPixels([0, 255, 0])) > 100, "the green picture once the service is on again", 20_000);
});
