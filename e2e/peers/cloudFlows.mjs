// The cloud windows' longer flows as a user goes through them: the Emergency Kit check at the end
// of a set-up, and signing in to restore up to the choice of how to open the backup.
import assert from "node:assert/strict";
import { openManager } from "./windows.mjs";

// The kit the set-up shows: its Secret Key and its 24 words.
export async function readKit(win) {
  const words = await win.locator("[data-kit-phrase] li").evaluateAll((els) => els.map((e) => e.textContent.replace(/^\d+\. /, "")));
  const secretKey = await win.locator("[data-kit-secret-key]").textContent();
  return { secretKey, words };
}

// Types the two words the kit check asks for.
export async function typeKitWords(win, words) {
  for (const field of await win.getByLabel(/^Word \d+$/).all()) {
    const id = await field.getAttribute("id");
    const position = Number((await win.locator(`label[for="${id}"]`).textContent()).slice(5));
    await field.fill(words[position - 1]);
  }
}

// From the host manager's "Import and export" menu, up to the backup's versions.
export async function signInToRestore(page, mailbox, email, { mailboxUrl } = {}) {
  const manager = await openManager(page);
  await manager.getByRole("button", { name: "Import and export" }).click();
  await page.getByRole("menu", { name: "Import and export" }).getByRole("menuitem", { name: "Sign in to restore and sync…" }).click();
  const win = page.locator("[data-cloud-restore]");
  await win.getByLabel("Email", { exact: true }).fill(email);
  if (mailboxUrl) {
    // Without a mailbox to fall back on the field is shown at once.
    const more = win.getByRole("button", { name: "Backup server" });
    if (await more.isVisible()) await more.click();
    await win.getByLabel("Mailbox address").fill(mailboxUrl);
  }
  const earlier = mailbox.backup.code(email, "restore");
  await win.getByRole("button", { name: "Send code" }).click();
  await win.getByLabel("Code", { exact: true }).waitFor();
  // The code field shows once the server has answered, so the sink holds the new code.
  const code = mailbox.backup.code(email, "restore");
  assert.ok(code && code !== earlier, "a new restore code");
  await win.getByLabel("Code", { exact: true }).fill(code);
  await win.getByRole("button", { name: "Continue" }).click();
  await win.getByText("Open with").waitFor({ timeout: 20_000 });
  return win;
}
