// Teams between real cores, tried as new users would: two people, each with a core, a browser
// profile and a desktop keyring of their own, meet on the test mailbox server; the shared host is
// a real sshd on loopback that the member signs in to with the team's password.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

const PERSONAL_PASSWORD = "alices-own-pass-7731";
const SNIPPET_COMMAND = "df -h /srv/team-share";
const STARTUP_COMMAND = "echo team-startup-ran";
let mailbox, sshd, user;
const people = [];

const dataDir = (core) => join(core.home, "data", "com.brastonel.client");
const stateOf = (p) => {
  try {
    return JSON.parse(readFileSync(join(dataDir(p.core), "brastonel_state.json"), "utf8"));
  } catch {
    return {};
  }
};

async function person(name, state) {
  const keyring = await startKeyring();
  const core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "" } });
  mkdirSync(dataDir(core), { recursive: true });
  writeFileSync(join(dataDir(core), "brastonel_state.json"), JSON.stringify({ version: 2, lastSavedAt: 5, origin: core.origin, ...state }));
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", services: { teams: true }, deviceSync: { mailboxUrl: mailbox.url } });
  await openApp(page, core.url);
  const p = { name, keyring, core, browser, page };
  people.push(p);
  return p;
}

async function openTeams(page) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Teams" }).click();
  const win = page.locator("[data-teams]");
  await win.waitFor();
  return win;
}

const confirmDialog = (page, name) => page.getByRole("alertdialog", { name }).or(page.getByRole("dialog", { name }));
const members = (win) => win.locator("[data-teams-section=members]");
const syncedAt = (win) => win.locator("[data-teams-synced]").evaluateAll((els) => Number(els[0]?.dataset.syncedAt ?? 0));

// "Sync team", and the end of the run (the footer's time is written after it).
async function syncTeam(win) {
  await thenSynced(win, () => win.getByRole("button", { name: "Sync team" }).click());
}

// A change shows in its own window before the run that sends it ends; another member's sync
// finds it only after that run.
async function thenSynced(win, action) {
  const before = await syncedAt(win);
  await action();
  await waitFor(async () => (await syncedAt(win)) > before, "a team sync", 30_000);
}

before(async () => {
  mailbox = await startMailbox();
  user = testUser();
  sshd = await startSshd(PASSWORD_ONLY, { scratchHome: true });
});

after(async () => {
  for (const p of people) {
    await p.browser.close();
    await p.core.stop();
    await p.keyring.stop();
  }
  await sshd?.stop();
  await mailbox?.close();
});

test("an owner creates a team and invites a member; shared hosts, credentials and snippets reach only the team; the owner removes the member with a new key", async () => {
  const a = await person("A", {
    savedHosts: [{ id: "host-team-web", name: "team-web-host", host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", password: PERSONAL_PASSWORD, sshBackend: "builtin", startupCommand: STARTUP_COMMAND, tags: [] }],
  });
  const b = await person("B", { snippets: [{ id: "snip-disk", title: "Disk use on share", launchCommand: SNIPPET_COMMAND, category: "custom", env: [{ name: "TOKEN", value: "snippet-env-secret" }] }] });

  // A creates the team.
  const winA = await openTeams(a.page);
  await winA.getByText("No teams yet").waitFor();
  await winA.getByRole("button", { name: "New team" }).click();
  await winA.getByLabel("Your name").fill("Alice");
  await winA.getByLabel("Team name").fill("Platform team");
  await winA.getByRole("button", { name: "Create team" }).click();
  await members(winA).locator('[data-team-member="Alice"]', { hasText: "Owner" }).waitFor({ timeout: 30_000 });
  await winA.getByText("Alice (you)").waitFor();

  // A invites; B joins with the code once both see the same six digits.
  await members(winA).getByRole("button", { name: "Invite", exact: true }).click();
  const code = (await winA.locator("[data-pairing-code]").innerText({ timeout: 30_000 })).trim();
  assert.match(code, /^[0-9A-Z]{5}-[0-9A-Z]{5}-[0-9A-Z]{5}$/);
  await winA.getByText("The person joining opens Teams and chooses Join team, then scans the QR code or types the code.").waitFor();
  const winB = await openTeams(b.page);
  await winB.getByRole("button", { name: "Join team" }).click();
  await winB.getByLabel("Your name").fill("Bob");
  await winB.getByLabel("Invite code").fill(code);
  await winB.getByRole("button", { name: "Join", exact: true }).click();
  const sasB = (await winB.locator("[data-sas]").innerText({ timeout: 30_000 })).trim();
  const sasA = (await winA.locator("[data-sas]").innerText({ timeout: 30_000 })).trim();
  assert.match(sasA, /^\d{3} \d{3}$/);
  assert.equal(sasB, sasA);
  assert.match(await winB.locator("[data-pairing-preview]").innerText(), /^Team Platform team, invited by Alice on the mailbox 127\.0\.0\.1:\d+\. Members: Alice \(owner\)$/);
  await winA.getByText("Bob wants to join the team. Check that it shows the same code:").waitFor();
  await winA.getByRole("button", { name: "They match" }).click();
  await winA.getByText("Bob joined the team.").waitFor({ timeout: 30_000 });
  await winB.getByRole("button", { name: "They match" }).click();
  await winB.getByText("You joined Platform team.").waitFor({ timeout: 30_000 });
  await winB.locator("[data-pairing]").getByRole("button", { name: "Done" }).click();
  await winA.locator("[data-pairing]").getByRole("button", { name: "Done" }).click();
  await members(winB).locator('[data-team-member="Bob"]', { hasText: "Member" }).waitFor({ timeout: 30_000 });
  await members(winA).locator('[data-team-member="Bob"]', { hasText: "Member" }).waitFor({ timeout: 30_000 });

  // A adds a team password and shares the saved host with it.
  const vaultA = winA.locator("[data-teams-section=vault]");
  await vaultA.getByLabel("Name", { exact: true }).fill("Staging deploy");
  await vaultA.getByLabel("Username", { exact: true }).fill(user.name);
  await vaultA.getByLabel("Password", { exact: true }).fill(user.password);
  await vaultA.getByRole("button", { name: "Add to team vault" }).click();
  await vaultA.locator('[data-team-credential="Staging deploy"]', { hasText: "Password · " + user.name }).waitFor({ timeout: 30_000 });
  const hostsA = winA.locator("[data-teams-hosts]");
  await hostsA.getByLabel("Host to share").selectOption({ label: "team-web-host" });
  await hostsA.getByLabel("Team credential", { exact: true }).selectOption({ label: "Staging deploy" });
  await thenSynced(winA, () => hostsA.getByRole("button", { name: "Share", exact: true }).click());
  await hostsA.locator('[data-team-host="team-web-host"]').getByText(`${user.name}@${REMOTE_LOOPBACK}:${sshd.port} · Staging deploy`).waitFor({ timeout: 30_000 });

  // B sees the host, may not change it, and connects with the team password.
  await syncTeam(winB);
  const rowB = winB.locator('[data-team-host="team-web-host"]');
  await rowB.waitFor({ timeout: 30_000 });
  assert.equal(await rowB.getByRole("button", { name: "Stop sharing team-web-host" }).count(), 0);
  assert.equal(await rowB.getByLabel("Credential of team-web-host").isDisabled(), true);
  assert.equal(await winB.locator('[data-team-credential="Staging deploy"]').getByRole("button").count(), 0);
  await rowB.getByRole("button", { name: "Connect to team-web-host" }).click();
  await winB.waitFor({ state: "detached" });
  // The shared startup command runs only once B has said yes to it.
  const confirmRun = confirmDialog(b.page, "Run this startup command?");
  await confirmRun.getByText(/was shared with you by a team/).waitFor({ timeout: 30_000 });
  await confirmRun.getByText(STARTUP_COMMAND, { exact: true }).waitFor();
  await confirmRun.getByRole("button", { name: "Run and connect" }).click();
  const trust = b.page.getByRole("alertdialog", { name: "Trust this host?" });
  await trust.waitFor({ timeout: 30_000 });
  await trust.getByRole("button", { name: "Connect and remember" }).click();
  await waitFor(async () => sshd.log().includes(`Accepted password for ${user.name}`), "sshd's sign-in with the team password", 30_000);
  // The confirmed command is what the session runs on the host.
  await waitFor(async () => sshd.log().includes("Starting session: command on"), "the startup command's session", 30_000);
  // Nothing of A's or of the team's secrets stays on B outside the vault.
  await waitFor(async () => (stateOf(b).lastSavedAt ?? 0) > 5, "B's state file written after the connect", 30_000);
  const bStored = JSON.stringify(stateOf(b)) + (await b.page.evaluate(() => JSON.stringify({ ...localStorage })));
  for (const secret of [PERSONAL_PASSWORD, user.password]) assert.equal(bStored.includes(secret), false, "a secret on B's disk or storage");
  assert.equal(JSON.stringify(stateOf(b).savedHosts ?? []).includes("team-web-host"), false);

  // B shares a snippet of its own; A copies it to its snippets.
  const winB2 = await openTeams(b.page);
  const snippetsB = winB2.locator("[data-teams-snippets]");
  await snippetsB.getByLabel("Snippet to share").selectOption({ label: "Disk use on share" });
  await thenSynced(winB2, () => snippetsB.getByRole("button", { name: "Share", exact: true }).click());
  await snippetsB.locator('[data-team-snippet="Disk use on share"]').getByRole("button", { name: "Stop sharing Disk use on share" }).waitFor({ timeout: 30_000 });
  await syncTeam(winA);
  const snipA = winA.locator('[data-team-snippet="Disk use on share"]');
  await snipA.waitFor({ timeout: 30_000 });
  await snipA.getByRole("button", { name: "Copy to my snippets" }).click();
  await winA.getByText("Disk use on share was added to your snippets.").waitFor();
  await waitFor(async () => (stateOf(a).snippets ?? []).some((s) => s.title === "Disk use on share" && s.launchCommand === SNIPPET_COMMAND && s.sharedBy === undefined), "the copy in A's snippets", 30_000);

  // The server holds none of it in the clear.
  const server = mailbox.dump();
  for (const plain of ["team-web-host", REMOTE_LOOPBACK, user.name, user.password, PERSONAL_PASSWORD, SNIPPET_COMMAND, STARTUP_COMMAND, "snippet-env-secret", "Platform team", "Staging deploy"]) {
    assert.equal(server.includes(plain), false, plain);
  }

  // A, the only owner, cannot leave while Bob is in the team.
  await members(winA).getByRole("button", { name: "Leave team" }).click();
  await confirmDialog(a.page, "Leave Platform team?").getByRole("button", { name: "Leave" }).click();
  await winA.getByText("Make another member an owner before you leave").waitFor({ timeout: 30_000 });

  // A removes B: a new team key, and B's next sync drops the team.
  const spaceId = await winA.getByLabel("Team", { exact: true }).inputValue();
  assert.equal(mailbox.space(spaceId).epoch, 1);
  await members(winA).getByRole("button", { name: "Remove Bob" }).click();
  await confirmDialog(a.page, "Remove Bob?").getByRole("button", { name: "Remove", exact: true }).click();
  await members(winA).locator('[data-team-member="Bob"]').waitFor({ state: "detached", timeout: 30_000 });
  assert.equal(mailbox.space(spaceId).epoch, 2);
  await winB2.getByRole("button", { name: "Sync team" }).click();
  await winB2.getByText("You are no longer a member of Platform team. Its shared items were removed from this device.").waitFor({ timeout: 30_000 });
  await winB2.getByText("No teams yet").waitFor();
});
