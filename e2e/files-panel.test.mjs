// The Files panel and the file manager over a real built-in session: the page's own views,
// dialogs and transfer queue bundled and mounted in a page of the real core, on a real sshd
// whose sessions run with a scratch HOME, and a file manager on the core's private session bus.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, lchownSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, unlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { loadBridge, pageScriptBundle } from "./peers/bridge.mjs";
import { startSshd, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startFileManager } from "./peers/fileManager.mjs";
import { waitFor } from "./peers/terminal.mjs";

let core;
let browser;
let page;
let sshd;
let dir;
let root;
let answers;
let opened;
let files;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "quenvel-files-panel-"));
  root = join(dir, "served");
  mkdirSync(join(root, "alpha"), { recursive: true });
  writeFileSync(join(root, "archive.tar.gz"), "zipped");
  writeFileSync(join(root, "beta.txt"), "beta text");
  writeFileSync(join(root, "gamma.txt"), "gamma");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(dir, "key")]);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(join(dir, "key.pub")));
  sshd = await startSshd(`PermitRootLogin yes
AuthorizedKeysFile ${join(dir, "authorized_keys")}
Subsystem sftp internal-sftp`, { scratchHome: true });
  answers = join(dir, "answers");
  writeFileSync(answers, join(dir, "saved-gamma.txt") + "\n");
  // xdg-open without a desktop hands a file to $BROWSER: a recorder of what was opened.
  opened = join(dir, "opened");
  const recorder = join(dir, "browser.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> ${opened}.part && mv ${opened}.part ${opened}\n`);
  chmodSync(recorder, 0o700);
  // The only service on the core's session bus is a file manager that notes what it was asked to show.
  files = await startFileManager();
  core = await startCore({
    env: { QUENVEL_TEST_DIALOG_ANSWERS: answers, BROWSER: recorder, WAYLAND_DISPLAY: "", ...files.env },
  });
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${REMOTE_LOOPBACK}]:${sshd.port} ${sshd.hostKey}\n`);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
  await loadBridge(page);
  const key = readFileSync(join(dir, "key"), "utf8");
  await page.evaluate(
    ({ host, port, key }) =>
      window.QuenvelBridge.invokeCommand("create_ssh_session", {
        sessionId: "fp", host, port, username: "root", privateKey: key, cols: 80, rows: 24, backend: "builtin",
      }),
    { host: REMOTE_LOOPBACK, port: sshd.port, key },
  );
  const code = await pageScriptBundle(
    `import { createElement, Fragment } from "react";
import { createRoot } from "react-dom/client";
import { FilesPanel } from "/src/files/view/view/FilesPanel.tsx";
import { DialogRenderer } from "/src/shell/view/DialogRenderer.tsx";
import { FileManagerWindow } from "/src/files/view/view/FileManagerWindow.tsx";
import { EditorView } from "/src/editor/view/EditorView.tsx";
import { useFileEditorStore } from "/src/editor/store/editorStore.ts";
export function scratch(session) {
  useFileEditorStore.getState().openScratchFile(session);
  return useFileEditorStore.getState().openFiles.at(-1).path;
}
import { FolderSyncHost } from "/src/files/sync/view/FolderSyncDialog.tsx";
import { useTerminalStore } from "/src/terminal/store/index.ts";
export function enableFolderSync(session) {
  useTerminalStore.setState((s) => ({ sessions: { ...s.sessions, [session.id]: session }, settings: { ...s.settings, services: { "file-sync": true } } }));
  const el = document.createElement("div");
  document.body.append(el);
  createRoot(el).render(createElement(FolderSyncHost));
}
export const fileSyncSettings = () => useTerminalStore.getState().settings.fileSync;
import { useTransferStore } from "/src/files/transfer/store/transferStore.ts";
export const transfers = () => useTransferStore.getState().transfers.map((t) => ({ name: t.name, status: t.status, error: t.error ?? null }));
export function mountManager(session, remotePath) {
  const el = document.createElement("div");
  document.body.append(el);
  createRoot(el).render(createElement(FileManagerWindow, { session, remotePath, onClose() {} }));
}
export function mount(session) {
  const el = document.createElement("div");
  el.id = "files-under-test";
  el.style.cssText = "position:fixed;inset:0;z-index:900;display:flex;justify-content:flex-end;background:#111";
  document.body.append(el);
  createRoot(el).render(createElement(Fragment, null, createElement(FilesPanel, { session, onClose() {} }), createElement(EditorView, { slot: "right" }), createElement(DialogRenderer)));
}`,
    "QuenvelFiles",
  );
  const session = { id: "fp", host: REMOTE_LOOPBACK, username: "root", projectPath: root, currentWorkingDirectory: "." };
  await page.evaluate(`${code}\nwindow.QuenvelFiles = QuenvelFiles; QuenvelFiles.mount(${JSON.stringify(session)}); true`);
});

after(async () => {
  await page?.evaluate(() => window.QuenvelBridge.invokeCommand("close_terminal_session", { sessionId: "fp" })).catch(() => {});
  await browser?.close();
  assert.equal(await core?.stop(), 0);
  await sshd?.stop();
  await files?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A hang guard only: every wait is for a state.
const until = (fn, what) => waitFor(fn, what, 60_000);

const list = () => page.getByRole("listbox", { name: "Files in " + root });
const row = (name) => list().getByRole("option", { name, exact: true });
const names = () => list().getByRole("option").allInnerTexts();
const dialog = () => page.getByRole("dialog").or(page.getByRole("alertdialog"));
const alertText = () => page.locator("[data-files-panel] [role=alert] span").innerText();

async function answerPrompt(text, button) {
  const input = dialog().locator("#native-dialog-input");
  await input.waitFor();
  await input.fill(text);
  await dialog().getByRole("button", { name: button, exact: true }).click();
}

async function menuEntry(name, label) {
  await row(name).click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: label }).click();
}

test("browses, types ahead, makes, renames and changes permissions on the server", async () => {
  await until(async () => (await list().count()) === 1 && (await names()).length === 4, "the first listing");
  assert.deepEqual((await names()).map((n) => n.split("\n")[0]), ["alpha", "archive.tar.gz", "beta.txt", "gamma.txt"]);

  await list().focus();
  await page.keyboard.press("g");
  await until(async () => (await row("gamma.txt").getAttribute("aria-selected")) === "true", "type-ahead to gamma.txt");

  await page.getByRole("button", { name: "New folder" }).click();
  await answerPrompt("made", "Create");
  await until(async () => (await row("made").count()) === 1, "the new folder's row");
  assert.ok(statSync(join(root, "made")).isDirectory());

  await row("beta.txt").click();
  await list().press("F2");
  await answerPrompt("gamma.txt", "Rename");
  const refused = await until(() => alertText().catch(() => ""), "the rename's refusal");
  assert.match(refused, /already exists\. Choose another name\.$/);
  assert.doesNotMatch(refused, /EEXIST/);
  assert.equal(readFileSync(join(root, "beta.txt"), "utf8"), "beta text");

  await menuEntry("beta.txt", "Permissions…");
  const octal = dialog().getByLabel("Octal");
  await octal.fill("600");
  await dialog().getByRole("button", { name: "Apply" }).click();
  await until(() => execFileSync("stat", ["-c", "%a", join(root, "beta.txt")], { encoding: "utf8" }).trim() === "600", "the mode on the server");
  await until(async () => (await dialog().count()) === 0, "the dialog to close");
});

test("a delete of six rows sums up the five that failed", async () => {
  for (let i = 1; i <= 6; i++) writeFileSync(join(root, `d${i}.log`), "x");
  await page.getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await row("d6.log").count()) === 1, "the six rows");
  await row("d1.log").click();
  await row("d6.log").click({ modifiers: ["Shift"] });
  // Five go away behind the panel's back, so their deletes fail on the server.
  for (let i = 2; i <= 6; i++) unlinkSync(join(root, `d${i}.log`));
  await list().press("Delete");
  await dialog().getByRole("button", { name: "Delete", exact: true }).click();
  const text = await until(() => alertText().catch(() => ""), "the summary");
  const lines = text.split("\n");
  assert.equal(lines[0], "Some items couldn't be deleted:");
  assert.deepEqual(lines.slice(1, 5).map((l) => l.split(":")[0]), ["d2.log", "d3.log", "d4.log", "d5.log"]);
  assert.equal(lines[5], "...and 1 more");
  assert.equal(lines.length, 6);
  assert.ok(!existsSync(join(root, "d1.log")));
});

test("a file row downloads through the queue to the path the save dialog answers", async () => {
  await page.getByRole("button", { name: "Dismiss" }).click();
  await row("gamma.txt").click();
  await page.locator("[data-files-panel] footer").getByRole("button", { name: "Download", exact: true }).click();
  const saved = join(dir, "saved-gamma.txt");
  await until(() => existsSync(saved) && readFileSync(saved, "utf8") === "gamma", "the downloaded file");
});

test("a file edited from the panel is saved on the server with Ctrl+S; a binary one opens read-only; a scratch file never writes through a planted link", async () => {
  writeFileSync(join(root, "notes.md"), "first line\n");
  writeFileSync(join(root, "blob.bin"), Buffer.from([0, 1, 2, 0, 255, 0]));
  writeFileSync(join(root, "big.txt"), "x".repeat(5 * 1024 * 1024 + 1));
  await page.getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await row("blob.bin").count()) === 1, "the new rows");
  await row("notes.md").click();
  await page.locator("[data-files-panel] footer").getByRole("button", { name: "Edit", exact: true }).click();
  const area = page.getByLabel("Contents of notes.md");
  await until(async () => (await area.count()) === 1 && (await area.inputValue()) === "first line\n", "the loaded text");
  await area.focus();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("second");
  await page.keyboard.press("Tab");
  await page.keyboard.type("line");
  await page.getByRole("button", { name: "Compare with saved version" }).click();
  const column = (name) => page.getByRole("region", { name }).locator("pre").innerText();
  assert.deepEqual([await column("Saved version"), await column("Your changes")], ["first line\n", "first line\nsecond  line"]);
  await page.getByRole("button", { name: "Compare with saved version" }).click();
  await page.keyboard.press("Control+s");
  await until(() => readFileSync(join(root, "notes.md"), "utf8") === "first line\nsecond  line", "the saved bytes on the server");
  await until(async () => (await page.getByText("Unsaved", { exact: true }).count()) === 0, "the tab to be clean");

  for (const [name, why] of [
    ["blob.bin", "This looks like a binary file and can't be opened in the editor"],
    ["big.txt", "File is too large to edit (5242881 bytes, limit 5242880)"],
  ]) {
    await menuEntry(name, "Edit");
    const failed = page.locator("[data-editor-load-error]");
    await until(async () => (await failed.innerText().catch(() => "")).startsWith("Couldn't open " + name), "the read-only tab of " + name);
    assert.equal((await failed.innerText()).split("\n").filter(Boolean).slice(0, 3).join("\n"), `Couldn't open ${name}\n${why}\nThis tab is read-only and can't be saved.`);
    assert.equal(await failed.getByRole("button", { name: "Retry" }).count(), 1);
  }

  const session = { id: "fp", host: REMOTE_LOOPBACK, name: "fp" };
  const path = await page.evaluate((s) => window.QuenvelFiles.scratch(s), session);
  const target = path + ".target";
  symlinkSync(target, path);
  try {
    lchownSync(path, 65534, 65534);
    const save = page.getByRole("button", { name: "Save", exact: true });
    await save.click();
    const error = page.locator("section[aria-label=Editor] [role=alert] span");
    await until(async () => (await error.innerText().catch(() => "")) === `Couldn't save: EEXIST: ${path} already exists`, "the refusal");
    assert.ok(!existsSync(target));
    assert.ok(lstatSync(path).isSymbolicLink());
    unlinkSync(path);
    await save.click();
    await until(() => existsSync(path) && readFileSync(path, "utf8") === "#!/usr/bin/env bash\n", "the scratch file on the host");
  } finally {
    rmSync(path, { force: true });
  }
  await page.getByRole("button", { name: "Close editor" }).click();
});

test("a file opened with an app here is watched, uploaded back when asked and forgotten", async () => {
  const served = join(root, "app.conf");
  writeFileSync(served, "a=1\n");
  await page.getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await row("app.conf").count()) === 1, "the new row");
  await menuEntry("app.conf", "Open with app on this computer");
  const recorded = await until(() => existsSync(opened) && readFileSync(opened, "utf8").trim(), "the opened copy");
  const copy = recorded.startsWith("file:") ? fileURLToPath(recorded) : recorded;
  assert.ok(copy.startsWith(join(core.home, "tmp", `quenvel-${process.getuid()}`, "quenvel-open") + "/"), copy);
  assert.equal(readFileSync(copy, "utf8"), "a=1\n");
  const entry = page.locator("[data-files-panel] [data-local-edit]");
  const state = () => entry.getAttribute("data-local-edit").catch(() => null);
  await until(async () => (await state()) === "open", "the open entry");

  writeFileSync(copy, "a=22\n");
  await until(async () => (await state()) === "changed" && (await entry.innerText()).includes("Changed - not uploaded yet"), "the change to be seen");
  await entry.getByRole("button", { name: "Upload now" }).click();
  const sha = (p) => execFileSync("sha256sum", [p], { encoding: "utf8" }).split(" ")[0];
  await until(async () => (await state()) === "synced" && sha(served) === sha(copy), "the copy on the server");

  // The server's copy moves on too: uploading asks first.
  const later = Date.now() / 1000 + 3_600;
  utimesSync(served, later, later);
  writeFileSync(copy, "a=333\n");
  await until(async () => (await state()) === "changed", "the second change");
  await entry.getByRole("button", { name: "Upload now" }).click();
  await dialog().getByRole("button", { name: "Upload anyway" }).waitFor();
  await dialog().getByRole("button", { name: "Cancel" }).click();
  assert.equal(readFileSync(served, "utf8"), "a=22\n");

  await entry.getByRole("button", { name: "Stop watching app.conf" }).click();
  await dialog().getByRole("button", { name: "Discard changes" }).click();
  await until(async () => (await entry.count()) === 0 && !existsSync(dirname(copy)), "the folder to go");
});

test("an opened copy with unsaved edits outlives the sweep of a later open, and Stop asks before it goes", async () => {
  for (const name of ["kept.conf", "later.conf"]) writeFileSync(join(root, name), name + "\n");
  await page.getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await row("later.conf").count()) === 1, "the new rows");
  const openedCopy = async (name) => {
    await menuEntry(name, "Open with app on this computer");
    const recorded = await until(() => {
      const lines = existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : [];
      const last = lines.at(-1) ?? "";
      return last.endsWith("/" + name) && last;
    }, "the opened copy of " + name);
    return recorded.startsWith("file:") ? fileURLToPath(recorded) : recorded;
  };
  const copy = await openedCopy("kept.conf");
  const entry = page.locator("[data-files-panel] [data-local-edit]").filter({ hasText: "kept.conf" });
  await until(async () => (await entry.getAttribute("data-local-edit").catch(() => null)) === "open", "the open entry");
  // Edited, then everything in its folder two days old.
  writeFileSync(copy, "edited, not uploaded\n");
  const old = Date.now() / 1000 - 2 * 86_400;
  utimesSync(copy, old, old);
  utimesSync(dirname(copy), old, old);
  await openedCopy("later.conf");
  assert.equal(readFileSync(copy, "utf8"), "edited, not uploaded\n");
  await entry.getByRole("button", { name: "Stop watching kept.conf" }).click();
  await dialog().getByRole("button", { name: "Discard changes" }).waitFor();
  await dialog().getByRole("button", { name: "Cancel" }).click();
  assert.equal(readFileSync(copy, "utf8"), "edited, not uploaded\n");
  await entry.getByRole("button", { name: "Stop watching kept.conf" }).click();
  await dialog().getByRole("button", { name: "Discard changes" }).click();
  await until(async () => !existsSync(dirname(copy)), "the discarded copy to go");
  const other = page.locator("[data-files-panel] [data-local-edit]").filter({ hasText: "later.conf" });
  await other.getByRole("button", { name: "Stop watching later.conf" }).click();
  await until(async () => (await other.count()) === 0, "the second entry to go");
});

test("folder sync compares, mirrors to the server with a deletion and remembers the pair", async () => {
  const local = join(dir, "sync-local"), remote = join(dir, "sync-remote");
  const put = (path, text) => {
    mkdirSync(join(path, ".."), { recursive: true });
    writeFileSync(path, text);
    utimesSync(path, 1_700_000_000, 1_700_000_000);
  };
  put(join(local, "keep.txt"), "kept");
  put(join(remote, "keep.txt"), "kept");
  put(join(local, "new.txt"), "brand new");
  put(join(remote, "old.txt"), "stale");
  put(join(remote, "extra", "x.txt"), "extra");
  const session = { id: "fp", name: "fp", host: REMOTE_LOOPBACK, port: sshd.port, username: "root", hostId: "", status: "connected", projectPath: root, currentWorkingDirectory: "." };
  await page.evaluate((session) => window.QuenvelFiles.enableFolderSync(session), session);
  const sync = page.getByRole("dialog", { name: "Folder sync" });
  const openSync = async () => {
    await page.locator("[data-files-panel]").getByRole("button", { name: "More", exact: true }).click();
    await page.getByRole("menu").getByRole("menuitem", { name: "Folder sync…" }).click();
    await sync.waitFor();
  };
  const path = (label) => sync.getByLabel(label + " path", { exact: true });
  await openSync();
  await until(async () => (await path(REMOTE_LOOPBACK).inputValue()) === root, "the panel's folder in the remote pane");
  for (const [label, folder] of [["This computer", local], [REMOTE_LOOPBACK, remote]]) {
    await path(label).fill(folder);
    await path(label).press("Enter");
  }
  await until(async () => (await sync.locator("[data-pane-side=local]").innerText()).includes("new.txt"), "the local listing");
  await until(async () => (await sync.locator("[data-pane-side=remote]").innerText()).includes("old.txt"), "the remote listing");
  await sync.getByRole("button", { name: "Compare", exact: true }).click();
  const summary = sync.locator("[data-sync-summary]");
  assert.equal(await until(() => summary.innerText().catch(() => ""), "the comparison"), "4 differences · 1 identical file");

  const rows = async () => (await sync.getByRole("list", { name: "Changes" }).locator("li").evaluateAll((els) => els.map((e) => e.dataset.action + " " + e.title)));
  const modes = [
    ["Upload", ["upload new.txt: New"]],
    ["Download", ["download extra: New", "download extra/x.txt: New", "download old.txt: New"]],
    ["Mirror here", ["download extra: New", "download extra/x.txt: New", "delete-local new.txt: Not on the server", "download old.txt: New"]],
    ["Mirror to server", ["delete-remote extra: Not on this computer", "delete-remote extra/x.txt: Not on this computer", "upload new.txt: New", "delete-remote old.txt: Not on this computer"]],
  ];
  for (const [label, want] of modes) {
    await sync.getByRole("radio", { name: label }).click();
    await until(async () => JSON.stringify(await rows()) === JSON.stringify(want), label + " rows");
  }
  const confirm = page.getByRole("dialog", { name: "Delete 2 items?" });
  const mirror = async () => {
    await sync.getByRole("button", { name: "Review deletions" }).click();
    assert.deepEqual(await confirm.getByRole("list", { name: "Items to delete" }).locator("li").allInnerTexts(), [join(remote, "extra"), join(remote, "old.txt")]);
    await confirm.getByText("1 item is copied first. Nothing is deleted if copying fails.").waitFor();
    await confirm.getByRole("button", { name: "Delete 2 and sync" }).click();
  };
  // A folder where the copy must write fails the copy: nothing is deleted.
  mkdirSync(join(remote, "new.txt"));
  await mirror();
  const failed = "The sync failed. Nothing was deleted. Retry it from Transfers, then compare again.";
  await sync.getByText(failed).waitFor({ timeout: 60_000 });
  assert.ok(existsSync(join(remote, "old.txt")) && existsSync(join(remote, "extra", "x.txt")));
  rmSync(join(remote, "new.txt"), { recursive: true });
  await sync.getByRole("button", { name: "Compare again" }).click();
  await until(async () => (await sync.getByText(failed).count()) === 0 && (await sync.getByRole("button", { name: "Review deletions" }).isEnabled()), "the new comparison");
  await mirror();
  await sync.getByText("Synced 1 file and deleted 2. Compared again below.").waitFor({ timeout: 60_000 });
  assert.equal(await summary.innerText(), "The folders match. · 2 identical files");
  assert.equal(readFileSync(join(remote, "new.txt"), "utf8"), "brand new");
  assert.ok(!existsSync(join(remote, "old.txt")) && !existsSync(join(remote, "extra")));
  assert.equal(readFileSync(join(local, "new.txt"), "utf8"), "brand new");
  assert.equal(readFileSync(join(local, "keep.txt"), "utf8"), "kept");

  await sync.getByRole("button", { name: "Close", exact: true }).first().click();
  await until(async () => (await sync.count()) === 0, "the dialog to close");
  const key = `root@${REMOTE_LOOPBACK}:${sshd.port}`;
  assert.deepEqual(await page.evaluate(() => window.QuenvelFiles.fileSyncSettings()), { checksum: false, pairs: { [key]: { local, remote } } });
  await openSync();
  await until(async () => (await path("This computer").inputValue()) === local, "the remembered local folder");
  await sync.getByRole("button", { name: "Close", exact: true }).first().click();
});

test("a file duplicated twice from the panel makes two copies on the server", async () => {
  for (const copy of ["archive copy.tar.gz", "archive copy 2.tar.gz"]) {
    await menuEntry("archive.tar.gz", "Duplicate");
    await until(async () => (await row(copy).count()) === 1, "the row of " + copy);
    assert.equal(readFileSync(join(root, copy), "utf8"), "zipped");
  }
  assert.equal(readFileSync(join(root, "archive.tar.gz"), "utf8"), "zipped");
});

test("a folder dropped from the desktop arrives whole on the server, empty subfolders too", async () => {
  const tree = join(dir, "tree");
  for (const d of ["one/empty", "two", "one/deep/er"]) mkdirSync(join(tree, d), { recursive: true });
  writeFileSync(join(tree, "one", "f.txt"), "in one");
  // A drop as the desktop makes it: the browser reads the real folder through its entries.
  const box = await list().boundingBox();
  const cdp = await browser.context.newCDPSession(page);
  const data = { items: [], files: [tree], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"])
    await cdp.send("Input.dispatchDragEvent", { type, x: box.x + box.width / 2, y: box.y + box.height - 10, data });
  await cdp.detach();
  const landed = join(root, "tree");
  await until(async () => (await row("tree").count()) === 1, "the dropped folder's row");
  await until(() => existsSync(join(landed, "one", "f.txt")) && readFileSync(join(landed, "one", "f.txt"), "utf8") === "in one", "the file in it");
  const walk = (d) => execFileSync("find", [".", "-mindepth", "1"], { cwd: d, encoding: "utf8" }).split("\n").filter(Boolean).sort();
  assert.deepEqual(walk(landed), walk(tree));
});

test("the file manager moves a plain folder and keeps the FIFO it never copied", async () => {
  const here = join(dir, "here");
  mkdirSync(here);
  mkdirSync(join(root, "plain"));
  writeFileSync(join(root, "plain", "a.txt"), "plain a");
  mkdirSync(join(root, "piped"));
  writeFileSync(join(root, "piped", "b.txt"), "piped b");
  execFileSync("mkfifo", [join(root, "piped", "pipe")]);
  const session = { id: "fp", host: REMOTE_LOOPBACK, username: "root", currentWorkingDirectory: "." };
  await page.evaluate(({ session, root }) => window.QuenvelFiles.mountManager(session, root), { session, root });
  const manager = page.getByRole("dialog", { name: "File manager" });
  const localPath = manager.getByLabel("This computer path");
  await localPath.fill(here);
  await localPath.press("Enter");
  const pane = (side) => manager.locator(`[data-fm-pane=${side}]`);
  const remoteRow = (name) => pane("remote").getByRole("option", { name, exact: true });
  await until(async () => (await pane("local").getByRole("listbox", { name: "This computer: " + here }).count()) === 1, "the local folder");
  await until(async () => (await remoteRow("plain").count()) === 1, "the remote rows");

  await remoteRow("plain").click();
  await pane("remote").getByRole("listbox").press("F6");
  await page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Move plain?" })).getByRole("button", { name: "Move", exact: true }).click();
  await until(() => !existsSync(join(root, "plain")), "the moved original to go");
  assert.equal(readFileSync(join(here, "plain", "a.txt"), "utf8"), "plain a");

  await remoteRow("piped").click();
  await pane("remote").getByRole("listbox").press("F6");
  await page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Move piped?" })).getByRole("button", { name: "Move", exact: true }).click();
  const kept = await until(() => pane("remote").locator("[role=alert] span").innerText().catch(() => ""), "the kept original");
  assert.equal(kept, "Moved piped, but kept 1 item in it that could not be copied");
  assert.equal(readFileSync(join(here, "piped", "b.txt"), "utf8"), "piped b");
  // What arrived goes from the source; the FIFO stays with its folder.
  assert.ok(!existsSync(join(root, "piped", "b.txt")));
  assert.ok(lstatSync(join(root, "piped", "pipe")).isFIFO());
});

test("a local row's \"Show in file manager\" asks the desktop's file manager for that path", async () => {
  const here = join(dir, "here");
  const manager = page.getByRole("dialog", { name: "File manager" });
  await manager.locator("[data-fm-pane=local]").getByRole("option", { name: "plain", exact: true }).click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Show in file manager" }).click();
  await until(() => files.shown.length > 0, "the ShowItems call");
  assert.deepEqual(files.shown, ["file://" + join(here, "plain")]);
});

test("a file uploaded from the file manager appears in the Files panel showing that folder", async () => {
  const here = join(dir, "here");
  writeFileSync(join(here, "up.txt"), "went up");
  const manager = page.getByRole("dialog", { name: "File manager" });
  const localPath = manager.getByLabel("This computer path");
  await localPath.fill(here);
  await localPath.press("Enter");
  const local = manager.locator("[data-fm-pane=local]");
  await local.getByRole("option", { name: "up.txt", exact: true }).click();
  await local.getByRole("listbox").press("F5");
  await page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Upload up.txt?" })).getByRole("button", { name: "Upload", exact: true }).click();
  await until(async () => (await row("up.txt").count()) === 1, "the uploaded file's row in the Files panel");
  assert.equal(readFileSync(join(root, "up.txt"), "utf8"), "went up");
});

test("in a local terminal's file manager with both panes on one folder, F5 and F6 are refused and the file stays whole", async () => {
  const same = join(dir, "same");
  mkdirSync(same);
  writeFileSync(join(same, "keep.txt"), "keep me whole");
  await page.evaluate(() =>
    window.QuenvelBridge.invokeCommand("create_ssh_session", { sessionId: "fl", host: "localhost", port: 22, username: "", startupCommand: "/bin/sh" }),
  );
  const session = { id: "fl", host: "localhost", username: "", currentWorkingDirectory: "." };
  await page.evaluate(({ session, same }) => window.QuenvelFiles.mountManager(session, same), { session, same });
  const manager = page.getByRole("dialog", { name: "File manager" }).last();
  const localPath = manager.getByLabel("This computer path");
  await localPath.fill(same);
  await localPath.press("Enter");
  const pane = (side) => manager.locator(`[data-fm-pane=${side}]`);
  const remoteRow = (name) => pane("remote").getByRole("option", { name, exact: true });
  await until(async () => (await pane("local").getByRole("listbox", { name: "This computer: " + same }).count()) === 1, "the local folder");
  await until(async () => (await remoteRow("keep.txt").count()) === 1, "the remote row");
  const failures = () => page.evaluate(() => window.QuenvelFiles.transfers().filter((t) => t.name === "keep.txt" && t.status === "failed"));
  for (const [key, verb] of [["F5", "Download"], ["F6", "Move"]]) {
    const before = (await failures()).length;
    await remoteRow("keep.txt").click();
    await pane("remote").getByRole("listbox").press(key);
    await page.getByRole("alertdialog").or(page.getByRole("dialog", { name: `${verb} keep.txt?` })).getByRole("button", { name: verb, exact: true }).click();
    const ended = await until(async () => {
      const now = await failures();
      return now.length > before && now.at(-1);
    }, `the refused ${key}`);
    assert.equal(ended.error, "The target is the source itself");
    assert.equal(await page.getByRole("dialog", { name: "Replace file?" }).count(), 0);
    assert.equal(readFileSync(join(same, "keep.txt"), "utf8"), "keep me whole");
  }
  await page.evaluate(() => window.QuenvelBridge.invokeCommand("close_terminal_session", { sessionId: "fl" }));
});
