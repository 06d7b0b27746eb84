// The terminal's look and behaviour settings against the real core and a real bash: the theme
// and colours reach the open terminal and the kept settings, the font list follows the fonts
// fontconfig has, a profile in use asks before it goes, and the bell, Alt, Ctrl+scroll and
// copy-on-select choices change what the terminal does.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { openLocalShell, run, waitFor, waitForScreen } from "./peers/terminal.mjs";
import { closeSettings, settingsDialog, waitForStoredSettings } from "./peers/settings.mjs";

const PROFILE = { id: "production", name: "Production", accent: "#e5484d", banner: "Production" };
const HOST = { id: "h-web", name: "web", host: "127.0.0.1", port: 22, username: "u", authType: "password", terminalProfileId: "production" };

let shell;
let page;
let core;

before(async () => {
  shell = await openLocalShell({
    settings: { terminalAppearance: { themeId: "quenvel", colors: { red: "#010203" } }, terminalProfiles: [PROFILE] },
    hosts: [HOST],
  });
  ({ page, core } = shell);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.url });
});

after(async () => {
  await shell?.close();
});

const dialog = () => settingsDialog(page);

async function openSettingsOn(name) {
  await page.getByRole("button", { name: /^Settings/ }).click();
  const pages = dialog().getByRole("navigation", { name: "Settings pages" });
  await pages.getByRole("button", { name }).click();
  await pages.locator('button[aria-current="page"]', { hasText: name }).waitFor();
}

async function backToTerminal() {
  await closeSettings(page);
  await page.locator(".xterm").click();
}

// Whether a program named `name` runs under the core (keys typed before it started would be
// read by the shell instead).
function runsUnderCore(name) {
  const parents = new Map();
  const named = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (comm === name) named.push(Number(pid));
    } catch {
      /* gone meanwhile */
    }
  }
  return named.some((pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === core.child.pid) return true;
    return false;
  });
}

const paneBackground = () => page.locator("[data-terminal-pane]").evaluate((el) => getComputedStyle(el).backgroundColor);

test("the font list offers the installed Fira Code and DejaVu Sans Mono and hides Consolas", async () => {
  await openSettingsOn("Appearance");
  const fonts = await dialog().locator("#settings-terminal-font option").allTextContents();
  assert.ok(fonts.includes("Fira Code") && fonts.includes("DejaVu Sans Mono"), JSON.stringify(fonts));
  assert.ok(!fonts.includes("Consolas") && !fonts.includes("Cascadia Code"), JSON.stringify(fonts));
  await closeSettings(page);
});

test("choosing Dracula recolours the open terminal at once and drops the overrides; #abc stores #aabbcc", async () => {
  await openSettingsOn("Appearance");
  await dialog().locator('[data-theme-id="dracula"]').click();
  await waitFor(async () => (await paneBackground()) === "rgb(40, 42, 54)", "the terminal takes Dracula's background");
  await waitForStoredSettings(core, (s) => s.terminalAppearance?.themeId === "dracula" && !s.terminalAppearance.colors, "Dracula without overrides");
  // The colour area started open for the overrides and stays open after they went.
  assert.equal(await dialog().getByRole("button", { name: "Customise colours" }).getAttribute("aria-expanded"), "true");
  const red = dialog().getByRole("textbox", { name: "Red hex value", exact: true });
  await red.fill("#abc");
  await red.press("Enter");
  await waitForStoredSettings(core, (s) => s.terminalAppearance?.colors?.red === "#aabbcc", "red #aabbcc");
  await closeSettings(page);
});

test("a profile that one saved host uses asks before it is deleted", async () => {
  await openSettingsOn("Appearance");
  await dialog().getByRole("button", { name: "Delete Production" }).click();
  const ask = page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Delete Production?" }));
  await ask.getByText("One host uses this profile.", { exact: false }).waitFor();
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached" });
  assert.equal(await dialog().locator('[data-profile-id="production"]').count(), 1);
  await closeSettings(page);
});

test("bell Flash puts the flash layer over the terminal when the shell rings", async () => {
  await openSettingsOn("Terminal");
  await dialog().getByRole("radiogroup", { name: "Terminal bell" }).getByRole("radio", { name: "Flash" }).click();
  await backToTerminal();
  await run(page, "printf '\\a'");
  await page.locator(".xterm > .quenvel-bell-flash").waitFor({ state: "attached" });
});

test("Alt+B reaches the program as ESC b, and nothing once Alt as Meta is off", async () => {
  await run(page, "clear; cat -v");
  await waitFor(() => runsUnderCore("cat"), "cat runs");
  await page.keyboard.press("Alt+b");
  await page.keyboard.type("one");
  await page.keyboard.press("Enter");
  await waitForScreen(page, /^\^\[bone$/m);
  await openSettingsOn("Terminal");
  await dialog().getByRole("switch", { name: "Alt as Meta" }).click();
  await waitForStoredSettings(core, (s) => s.terminalOptions?.altAsMeta === false, "Alt as Meta off");
  await backToTerminal();
  await page.keyboard.press("Alt+b");
  await page.keyboard.type("two");
  await page.keyboard.press("Enter");
  // cat echoes each line it reads, so "two" shows twice, with nothing before it.
  await waitForScreen(page, /^two\ntwo$/m);
  await page.keyboard.press("Control+c");
  await waitFor(() => !runsUnderCore("cat"), "cat has ended");
});

test("Ctrl+scroll leaves the size alone with zoom off and changes it with This pane", async () => {
  const size = async (tag) => {
    await run(page, `clear; echo ${tag}=$(stty size)`);
    const [, rows, cols] = await waitForScreen(page, new RegExp(`^${tag}=(\\d+) (\\d+)$`, "m"));
    return { rows: Number(rows), cols: Number(cols) };
  };
  // The new size reaches the shell on its own way; asked again until it shows.
  const sizeOnceIt = async (tag, ok) => {
    let n = 0;
    let last;
    await waitFor(async () => ok((last = await size(tag + n++))), `the shell's size for ${tag}`, 20_000);
    return last;
  };
  const wheel = async (dy) => {
    const box = await page.locator(".xterm").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down("Control");
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, dy);
    await page.keyboard.up("Control");
  };
  const chooseZoom = async (name) => {
    await openSettingsOn("Terminal");
    await dialog().getByRole("radiogroup", { name: "Ctrl+scroll zoom" }).getByRole("radio", { name }).click();
    await backToTerminal();
  };
  const start = await size("start");
  await chooseZoom("Off");
  await wheel(-100);
  assert.deepEqual(await size("off"), start);
  await chooseZoom("This pane");
  await wheel(-100);
  const zoomed = await sizeOnceIt("pane", (z) => z.cols !== start.cols);
  assert.ok(zoomed.cols < start.cols && zoomed.rows < start.rows, `${JSON.stringify(start)} then ${JSON.stringify(zoomed)}`);
  await wheel(100);
  await sizeOnceIt("back", (b) => b.cols === start.cols && b.rows === start.rows);
});

test("with copy on select a selected word lands on the clipboard", async () => {
  await openSettingsOn("Terminal");
  await dialog().getByRole("switch", { name: "Copy on select" }).click();
  await backToTerminal();
  await page.evaluate(() => navigator.clipboard.writeText(""));
  await run(page, "clear; echo copyme42");
  await waitForScreen(page, /^copyme42$/m);
  const row = page.locator(".xterm-rows > div", { hasText: /^copyme42$/ });
  const box = await row.boundingBox();
  await page.mouse.dblclick(box.x + 12, box.y + box.height / 2);
  await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === "copyme42", "the selection is copied");
});
