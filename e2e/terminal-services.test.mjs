// Terminal features that follow the settings, against a real shell: font ligatures (their
// module fetched on first use; without font access the add-on joins its standard set) and
// pictures with the "Images and transfers in the terminal" service on, drawn into the picture
// layer (the page's policy lets their WebAssembly decoders compile) with the page and the shell
// still working.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openLocalShell, run, waitForScreen } from "./peers/terminal.mjs";

// An 8 by 8 red PNG.
const PNG_BASE64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEklEQVR4nGP4z8CAFWEXHbQSACj/P8Fu7N9hAAAAAElFTkSuQmCC";

let shell;
let page;
const errors = [];

before(async () => {
  shell = await openLocalShell({ settings: { terminalOptions: { ligatures: true }, services: { "terminal-io": true } } });
  page = shell.page;
  page.on("pageerror", (e) => errors.push(e.message));
});

after(async () => {
  await shell?.close();
});

test("ligatures join => in the shell's output", async () => {
  await run(page, "clear; echo 'a => b'");
  await waitForScreen(page, /^a => b$/m);
  const joined = await page.evaluate(() => {
    const row = Array.from(document.querySelectorAll(".xterm-rows > div")).find((r) => r.textContent === "a => b");
    return Array.from(row.querySelectorAll("span")).map((s) => s.textContent);
  });
  assert.ok(joined.includes("=>"), `=> is drawn as one piece: ${JSON.stringify(joined)}`);
});

test("a picture printed with the service on is drawn, and the page and the shell keep working", async () => {
  await run(page, `clear; printf '\\033]1337;File=inline=1;size=75:${PNG_BASE64}\\a\\033Pq#0;2;100;0;0#0~~~~-~~~~\\033\\\\'; echo after-$((6*7))`);
  await waitForScreen(page, /^after-42$/m);
  await page.locator(".xterm-image-layer").first().waitFor({ state: "attached" });
  assert.deepEqual(errors, []);
  await run(page, "echo still-$((7*7))");
  await waitForScreen(page, /^still-49$/m);
});

test("Ctrl and the wheel zoom the terminal, and the shell's size follows", async () => {
  const size = async (tag) => {
    await run(page, `clear; echo ${tag}=$(stty size)`);
    const [, rows, cols] = await waitForScreen(page, new RegExp(`^${tag}=(\\d+) (\\d+)$`, "m"));
    return { rows: Number(rows), cols: Number(cols) };
  };
  const before = await size("before");
  const box = await page.locator(".xterm").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down("Control");
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -100);
  await page.keyboard.up("Control");
  const zoomed = await size("zoomed");
  assert.ok(zoomed.cols < before.cols && zoomed.rows < before.rows, `${JSON.stringify(before)} then ${JSON.stringify(zoomed)}`);
  await page.keyboard.down("Control");
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 100);
  await page.keyboard.up("Control");
  assert.deepEqual(await size("back"), before);
});

test("wide characters take the widths of Unicode 11", async () => {
  // U+1F970, an emoji of Unicode 11: two cells there, one under the older default tables.
  // The shell asks the terminal where its cursor stands after it.
  await run(page, `clear; printf '\\360\\237\\245\\260\\033[6n'; IFS= read -rs -d R pos; echo; echo "col=\${pos##*;}"`);
  await waitForScreen(page, /^col=3$/m);
});
