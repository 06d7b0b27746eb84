// Agents on the phone, tried as a new user would, on the real core in headless Chromium with its
// own desktop keyring (so the vault holds the sync keys without a master password): device sync
// and the Agent hub on, a phone paired under Devices with "Add a device", "Show agents on my
// phone" switched on, Codex run in structured mode through the scripted stand-in adapter, and the
// phone (scripted in this process) reading the agents record and answering through the test
// mailbox server on loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { openCloudWindow } from "./peers/windows.mjs";
import { settingsDialog } from "./peers/settings.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { startPhone } from "./phone-bridge-peers.mjs";
import { runFromPalette } from "./peers/pageActions.mjs";

const STAND_IN = new URL("../tests/agents/stand_in_agent.py", import.meta.url).pathname;
const LABELS = JSON.parse(readFileSync(new URL("../ui/src/sync/model/labels.json", import.meta.url), "utf8"));
const PASSWORD = "pg-Sup3r-Secret-77";
const LONG = "echo " + "x".repeat(2100);
const OPTIONS = [
  { optionId: "allow-once", name: "Allow once", kind: "allow_once" },
  { optionId: "reject", name: "Reject", kind: "reject_once" },
];
const permission = (id, command) => ({
  request: "session/request_permission",
  params: { sessionId: "sess-1", toolCall: { toolCallId: id, title: "Run " + id, kind: "execute", rawInput: { command } }, options: OPTIONS },
});
const SCENARIO = {
  protocolVersion: 1,
  authMethods: [],
  sessionId: "sess-1",
  prompts: [
    [permission("db-check", `PGPASSWORD=${PASSWORD} psql -c 'select 1'`), { chunk: "Checked." }, permission("long-echo", LONG), { chunk: " Done." }, { stop: "end_turn" }],
    [{ chunk: "Read your message." }, { stop: "end_turn" }],
  ],
};

let scratch, bin, mailbox, keyring, core, browser, page, phone;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "quenvel-phone-bridge-"));
  chmodSync(scratch, 0o755);
  bin = join(scratch, "bin");
  mkdirSync(bin);
  copyFileSync(STAND_IN, join(bin, "codex-acp"));
  chmodSync(join(bin, "codex-acp"), 0o755);
  writeFileSync(join(bin, "codex-acp.scenario.json"), JSON.stringify(SCENARIO));
  mkdirSync(join(scratch, "proj"));
  mailbox = await startMailbox();
  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "", SHELL: "/bin/bash", PATH: `${bin}:${process.env.PATH}` } });
  ({ browser, page } = await openHookedApp(core, {
    sessionRestore: "empty",
    services: { "device-sync": true, "agent-hub": true },
    deviceSync: { mailboxUrl: mailbox.url },
  }));
  phone = await startPhone(mailbox.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
  await phone?.close();
  await mailbox?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const agentLog = () => (existsSync(join(bin, "codex-acp.log")) ? readFileSync(join(bin, "codex-acp.log"), "utf8") : "");
const control = () => settingsDialog(page).locator('#settings-agent-hub [data-setting-id="agent-phone"]');
const logTexts = () => page.evaluate(() => (JSON.parse(localStorage.getItem("quenvel_agent_bridge_v1") ?? "{}").log ?? []).map((e) => e.text));

// The dialog's own Done (the Agent hub's status chips have one too).
async function closeSettings() {
  await settingsDialog(page).getByRole("button", { name: "Done", exact: true }).last().click();
  await settingsDialog(page).waitFor({ state: "detached" });
}

// Settings, AI, the Agent hub section's phone control.
async function openPhoneControl() {
  await page.getByRole("button", { name: /^Settings/ }).click();
  await settingsDialog(page).getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "AI" }).click();
  await control().scrollIntoViewIfNeeded();
  return control();
}
const view = () => page.locator("[data-structured-view]");

async function savePassword(name) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await win.getByRole("button", { name: "Add password" }).click();
  await win.getByLabel("Name", { exact: true }).fill(name);
  await win.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await win.locator('[data-vault-editor="password"] button[type="submit"]').click();
  await win.locator("[data-vault-editor]").waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await win.waitFor({ state: "detached" });
}

const fromPalette = (query, id) => runFromPalette(page, query, id);

// The phone's digest of the prompt it shows, computed its own way.
const digestOf = (p) =>
  createHash("sha256")
    .update(LABELS.promptDigest + "\n" + phone.canonicalJson({ id: p.id, kind: p.kind, text: p.text, detail: p.detail ?? "", options: p.options.map((o) => [o.id, o.label]) }), "utf8")
    .digest("hex")
    .slice(0, 32);

let computerId = "";
let replies = 0;
const agentsRecord = async () => (await phone.sync())["agents:" + computerId];

// Syncs the phone until the computer's snapshot shows Codex as `test` wants it.
async function phoneSeesCodex(test, what) {
  let codex;
  await waitFor(async () => {
    codex = (await agentsRecord())?.agents?.find((a) => a.name === "Codex");
    return codex && test(codex);
  }, what, 60_000);
  return codex;
}

async function reply(body) {
  const key = "agent-reply:" + ++replies;
  await phone.write(key, { v: 1, desktopDeviceId: computerId, createdAt: Date.now(), ...body });
  return key;
}

async function logShows(text) {
  const found = (t) => (typeof text === "string" ? t === text : text.test(t));
  await waitFor(async () => (await logTexts()).some(found), `the log: ${text}`, 60_000);
}

const goneFromSpace = async (key) => waitFor(async () => !(key in (await phone.sync())), `${key} gone from the space`, 60_000);

test("the paired phone follows Codex, sees its question with the password hidden, and answers only what it was shown", async () => {
  await savePassword("db-admin");

  const win = await openCloudWindow(page);
  await win.getByRole("button", { name: "Start sync on this device" }).click();
  await win.getByRole("button", { name: "Add a device" }).click();
  const code = (await win.locator("[data-pairing-code]").innerText()).trim();
  const sas = await phone.join(code);
  assert.equal((await win.locator("[data-sas]").innerText({ timeout: 30_000 })).trim(), sas);
  await win.getByRole("button", { name: "They match" }).click();
  await phone.granted();
  await win.getByText(/ is paired\.$/).waitFor({ timeout: 30_000 });
  await win.getByRole("button", { name: "Done", exact: true }).first().click();
  await win.getByRole("button", { name: "Done", exact: true }).last().click();
  await win.waitFor({ state: "detached" });
  computerId = await page.evaluate(() => JSON.parse(localStorage.getItem("quenvel_device_sync_v1")).deviceId);

  await openPhoneControl();
  await control().getByRole("switch", { name: "Show agents on my phone" }).click();
  await control().getByText(/^On\. Last update sent at .+\.$/).waitFor({ timeout: 30_000 });
  await closeSettings();
  assert.deepEqual((await agentsRecord()).agents, []);

  // Codex in structured mode in a local session.
  await fromPalette("local terminal", "local-terminal");
  await waitFor(
    () => page.evaluate(() => {
      const st = window.QuenvelPage.store.getState();
      return st.sessions[st.activeSessionId]?.status === "connected";
    }),
    "a local session",
    30_000,
  );
  await fromPalette("Launch agent", "tool-launch-agent");
  const dialog = page.getByRole("dialog", { name: "Launch agent" });
  await dialog.getByRole("switch", { name: /Structured mode \(ACP\)/ }).click({ timeout: 30_000 });
  const select = dialog.locator("#acp-adapter");
  await waitFor(async () => (await select.locator("option").allTextContents()).includes("Codex (codex-acp)"), "the Codex adapter", 30_000);
  await select.selectOption({ label: "Codex (codex-acp)" });
  await dialog.getByLabel("Working directory").fill(join(scratch, "proj"));
  await dialog.getByRole("button", { name: "Launch" }).click();
  await view().locator('[data-structured-status="Ready"]').waitFor({ timeout: 30_000 });
  const box = view().getByRole("textbox", { name: "Message Codex" });
  await box.fill("Check the database");
  await box.press("Enter");

  const asking = await phoneSeesCodex((c) => c.prompt?.text === "Run db-check", "Codex waiting on its question");
  assert.equal(asking.status, "needs-approval");
  assert.equal(asking.prompt.detail, "PGPASSWORD=[REDACTED:vault-secret] psql -c 'select 1'");
  assert.deepEqual(asking.prompt.options, [
    { id: "allow-once", label: "Allow once", kind: "allow" },
    { id: "reject", label: "Reject", kind: "deny" },
  ]);
  assert.equal(asking.prompt.allowApprove, true);
  // Device sync's own records may carry the vault; the agents record never does.
  assert.equal(JSON.stringify(await agentsRecord()).includes(PASSWORD), false);

  const stale = await reply({ sessionId: asking.sessionId, promptId: asking.prompt.id, promptDigest: digestOf({ ...asking.prompt, text: "Run something else" }), answer: { optionId: "allow-once" } });
  await logShows("Dropped an answer from your phone: what Codex asks is not what the phone showed. Check it again.");
  await goneFromSpace(stale);
  await reply({ sessionId: asking.sessionId, message: "hurry up" });
  await logShows("Dropped a message from your phone: Codex was waiting on a question.");
  assert.equal(agentLog().includes("hurry up"), false);

  await reply({ sessionId: asking.sessionId, promptId: asking.prompt.id, promptDigest: digestOf(asking.prompt), answer: { optionId: "allow-once" } });
  await waitFor(() => agentLog().includes('answer session/request_permission {"result":{"outcome":{"optionId":"allow-once","outcome":"selected"}}}'), "Allow once at the stand-in", 60_000);
  await logShows(/^Answered Codex( on .+)? from your phone\.$/);

  // The long request is cut for the phone, so it can't be approved from there.
  const long = await phoneSeesCodex((c) => c.prompt?.text === "Run long-echo", "the long request");
  assert.equal(long.prompt.detail.length, 2000);
  assert.equal(long.prompt.allowApprove, false);
  await reply({ sessionId: long.sessionId, promptId: long.prompt.id, promptDigest: digestOf(long.prompt), answer: { optionId: "allow-once" } });
  await logShows("Dropped an approval from your phone: Codex's request could not be shown in full. Answer it at the computer.");
  await view().getByRole("button", { name: "Reject" }).click();
  await waitFor(() => agentLog().includes('{"optionId":"reject","outcome":"selected"}'), "the rejection at the computer", 30_000);

  await phoneSeesCodex((c) => !c.prompt && c.status !== "working", "Codex done with its turn");
  await reply({ sessionId: long.sessionId, message: "thanks, now the docs" });
  await waitFor(() => agentLog().includes("thanks, now the docs"), "the phone's message as a prompt", 60_000);
  await logShows(/^Sent a message from your phone to Codex( on .+)?\.$/);
  const applied = (await logTexts()).filter((t) => /^(Answered|Sent a message)/.test(t)).length;
  assert.equal(applied, 2);

  // A reload within the ten minutes applies nothing twice.
  const answersBefore = agentLog().split("\n").filter((l) => l.startsWith("answer session/request_permission")).length;
  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  // This computer has no saved hosts and now syncs: the page offers them back from the space once.
  const offer = page.getByRole("alertdialog", { name: "Your saved hosts are missing" }).or(page.getByRole("dialog", { name: "Your saved hosts are missing" }));
  await offer.getByRole("button", { name: "Not now" }).click({ timeout: 30_000 });
  await offer.waitFor({ state: "detached" });
  await openPhoneControl();
  await control().getByText(/^On\. Last update sent at .+\.$/).waitFor({ timeout: 30_000 });
  assert.equal((await logTexts()).filter((t) => /^(Answered|Sent a message)/.test(t)).length, applied);
  assert.equal(agentLog().split("\n").filter((l) => l.startsWith("answer session/request_permission")).length, answersBefore);

  // The log as the control shows it, and Clear.
  const shown = control().locator("[data-phone-bridge-entry]");
  assert.equal(await shown.count(), (await logTexts()).length);
  await control().getByText("Replies from your phone", { exact: true }).waitFor();
  await control().getByRole("button", { name: "Clear", exact: true }).click();
  await shown.first().waitFor({ state: "detached" });

  await control().getByRole("switch", { name: "Show agents on my phone" }).click();
  await waitFor(async () => !("agents:" + computerId in (await phone.sync())), "the agents record deleted", 60_000);
  await closeSettings();
});
