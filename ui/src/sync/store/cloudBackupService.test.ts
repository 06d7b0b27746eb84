// @vitest-environment jsdom
// Cloud backup against the test mailbox over loopback HTTP, with the real fetch: set-up with the
// code from the server's code sink, uploads and their versions, conflicts, lost access, key
// changes, and restoring on a fresh computer with every kind of wrong secret.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ed25519 } from "@noble/curves/ed25519.js";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { replacePageVaultForTests, pageVault } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import type { CredentialVault } from "../../vault/store/credentialVault";
import { LABELS, MailboxClient, fromBase64url, principalIdOf, toBase64url } from "../model/mailboxClient";
import {
  TEXTS,
  makePasswordBox,
  makePhraseBox,
  newPhrase,
  newSecretKey,
  parseKeyFile,
  parseSecretKey,
  secretKeyFrom,
  unwrapSecretKeyBox,
  wrapWithSecretKey,
} from "../model/backupKeys";
import { buildPayload, sealPayload } from "../model/backupPayload";
import { useCloudStatusInputs } from "./cloudStatus";
import {
  LOCAL_KEY,
  NOT_MASTER_TEXT,
  RestoreSession,
  applyRestore,
  backupNow,
  changeEmail,
  checkBackup,
  cloudBackupOptions,
  currentKit,
  finishSetup,
  loadSecrets,
  makeNewSecretKey,
  readLocal,
  refreshStatus,
  requestCode,
  setAfterKeysChanged,
  startCloudBackupBackground,
  updateCloudSettings,
  updatePasswordWrap,
  BACKUP_DELAY_MS,
  CHANGE_DELAY_MS,
  CHECK_EVERY_MS,
  FIRST_TICK_MS,
  TICK_MS,
  useCloudBackup,
  verifySetup,
  whenSetupsFinished,
  type CloudBackupSecrets,
} from "./cloudBackupService";

const MASTER = "correct horse battery";
const host = (id: string, name: string) => ({ id, name, host: name + ".example", port: 22, username: "deploy", tags: [] });

let mailbox: Mailbox;
let vault: CredentialVault;
let emailCount = 0;

beforeAll(async () => {
  // The mailbox reads the page's clock, so signed requests stay in its window on a fake clock too.
  mailbox = await startMailbox({ now: () => Date.now() });
  persistence.markHydrated();
  cloudBackupOptions.kdf = { m: 19_456, t: 1, p: 1 };
});
afterAll(() => mailbox.close());

// A computer of its own: empty local storage, its own vault and page data.
async function freshComputer(options: { masterPassword?: string; hosts?: ReturnType<typeof host>[] } = {}): Promise<void> {
  localStorage.clear();
  vault = await keyringVaultForTests();
  replacePageVaultForTests(vault);
  if (options.masterPassword) await vault.setupMasterPassword(options.masterPassword);
  useTerminalStore.setState({
    savedHosts: options.hosts ?? [],
    snippets: [],
    workspaces: [{ id: "ws-1", name: "Workspace 1", layoutMode: "tabs", tilingLayout: "single", sessionIds: [] }],
    activeWorkspaceId: "ws-1",
    localProjects: [],
    settings: { services: { "cloud-backup": true }, cloudBackup: { mailboxUrl: mailbox.url } },
  } as never);
  useCloudBackup.setState({ confirmation: null, error: null });
  refreshStatus();
}

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  await freshComputer({ masterPassword: MASTER, hosts: [host("h1", "alpha"), host("h2", "beta")] });
  await vault.saveHostCredentials("h1", { password: "hunter2-secret" });
});

const nextEmail = () => `user${++emailCount}@example.com`;

async function codeFor(email: string, purpose: "setup" | "restore" | "delete"): Promise<string> {
  await requestCode(email, purpose);
  const code = mailbox.backup.code(email, purpose);
  if (!code) throw new Error("no code in the sink");
  return code;
}

// The e-mail check as another computer makes it.
async function emailToken(email: string, purpose: "setup" | "delete"): Promise<string> {
  const reply = await new MailboxClient(mailbox.url).request<{ token: string }>("POST", "/v1/backup/verify", { email, code: await codeFor(email, purpose), purpose }, { auth: false });
  return reply.token;
}

async function setUp(email = nextEmail()) {
  const pending = await verifySetup(email, await codeFor(email, "setup"), MASTER);
  const confirmation = await finishSetup(pending);
  return { email, pending, confirmation, kit: { secretKey: pending.secrets.secretKey!, phrase: pending.phrase } };
}

// Uploads another computer of the same account makes, sealed for the versions after `after`.
async function otherComputerUploads(after: number, count: number, change: { keys?: string; state?: CloudBackupSecrets } = {}) {
  const s = loadSecrets()!;
  const vaultContents = pageVault().exportFullContents()!;
  const sync = { ...vaultContents.sync, ...(change.state ? { "cloud-backup.state": JSON.stringify(change.state) } : {}) };
  const payload = buildPayload({ hosts: [host("o1", "other")], snippets: [], settings: {}, workspaces: [], localProjects: [], vault: { ...vaultContents, sync } });
  const uploads = [];
  for (let v = after + 1; v <= after + count; v++) {
    const { meta, data } = await sealPayload(fromBase64url(s.dataKey), payload, v, {});
    uploads.push({ keys: change.keys ?? s.keys, meta, data });
  }
  return uploads;
}

const failure = (p: Promise<unknown>) =>
  p.then(
    () => "no failure",
    (e: Error) => e.message,
  );

describe("setting up", () => {
  it("needs the vault's master password and a right code, then shows a kit and confirms the first backup", async () => {
    const email = nextEmail();
    const code = await codeFor(email, "setup");
    expect(await failure(verifySetup(email, code, "not the master password"))).toBe(NOT_MASTER_TEXT);
    expect(await failure(verifySetup(email, "000000" === code ? "111111" : "000000", MASTER))).toBe("That code is wrong or has expired (4 tries left).");
    const pending = await verifySetup(email, code, MASTER);
    expect(useCloudBackup.getState()).toMatchObject({ setupUnfinished: true, status: "not-set-up" });
    const kit = currentKit();
    expect(kit?.phrase?.split(" ")).toHaveLength(24);
    expect(kit?.secretKey).toBe(pending.secrets.secretKey);
    const confirmation = await finishSetup(pending);
    expect(confirmation).toMatchObject({ version: 1, versions: 1 });
    expect(useCloudBackup.getState()).toMatchObject({ status: "ready", setupUnfinished: false, passwordStale: false, versions: [{ version: 1 }] });
    // The server holds sealed data only.
    const stored = mailbox.dump();
    for (const secret of ["alpha.example", "hunter2-secret", MASTER, pending.phrase.split(" ")[0] + " " + pending.phrase.split(" ")[1], pending.secrets.secretKey!]) {
      expect(stored).not.toContain(secret);
    }
  });

  it("takes a code for 10 minutes only", async () => {
    const email = nextEmail();
    const code = await codeFor(email, "setup");
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      vi.setSystemTime(Date.now() + 601_000);
      expect(await failure(verifySetup(email, code, MASTER))).toBe("That code is wrong or has expired. Request a new one.");
    } finally {
      vi.useRealTimers();
    }
  });

  it("stops trying a code after too many wrong ones", async () => {
    const email = nextEmail();
    const code = await codeFor(email, "setup");
    const wrong = code === "999999" ? "999998" : "999999";
    const texts = [];
    for (let i = 0; i < 6; i++) texts.push(await failure(verifySetup(email, wrong, MASTER)));
    expect(texts).toEqual([
      "That code is wrong or has expired (4 tries left).",
      "That code is wrong or has expired (3 tries left).",
      "That code is wrong or has expired (2 tries left).",
      "That code is wrong or has expired (1 try left).",
      "That code is wrong or has expired. Request a new one.",
      "Too many wrong codes. Request a new code.",
    ]);
    expect(await failure(verifySetup(email, code, MASTER))).toBe("Too many wrong codes. Request a new code.");
  });
});

describe("backing up", () => {
  it("skips an unchanged setup and uploads a changed one as a new version", async () => {
    await setUp();
    expect(await backupNow()).toMatchObject({ ok: true, skipped: true, version: 1 });
    useTerminalStore.getState().updateSettings({ fontSize: 15 } as never);
    expect(await backupNow()).toMatchObject({ ok: true, version: 2 });
    expect(useCloudBackup.getState().versions.map((v) => v.version)).toEqual([2, 1]);
  });

  it("retries two conflicts and fails on the third", async () => {
    const { email } = await setUp();
    const slot = mailbox.backup.slotId(email)!;
    mailbox.backup.racePuts(slot, await otherComputerUploads(1, 2));
    // Each race lands a version first: 2 and 3 are the other computer's, 4 is ours.
    expect(await backupNow({ force: true })).toMatchObject({ ok: true, version: 4 });
    mailbox.backup.racePuts(slot, await otherComputerUploads(4, 3));
    const failed = await backupNow({ force: true });
    expect(failed).toEqual({ ok: false, error: "Backup failed: The backup changed on the server" });
    expect(readLocal()).toMatchObject({ version: 4, lastError: { text: "The backup changed on the server" } });
    expect(mailbox.backup.slot(email)!.versions.map((v) => v.version)).toEqual([4, 5, 6, 7]);
  });

  it("takes over the newer keys another computer uploaded, then backs up on top", async () => {
    const { email, kit } = await setUp();
    // The other computer made a new Secret Key and uploaded its keys inside its backup.
    const mine = loadSecrets()!;
    const keys = parseKeyFile(mine.keys);
    if (keys.v !== 2) throw new Error("form 2 expected");
    const fresh = newSecretKey();
    const theirKeys = JSON.stringify({ ...keys, password: wrapWithSecretKey(unwrapSecretKeyBox(keys.password, parseSecretKey(kit.secretKey)), fresh) });
    const theirs = { ...mine, keys: theirKeys, secretKey: fresh.text, keysRev: mine.keysRev + 1 };
    mailbox.backup.racePuts(mailbox.backup.slotId(email)!, await otherComputerUploads(1, 1, { keys: theirKeys, state: theirs }));
    expect(await backupNow({ force: true })).toMatchObject({ ok: true, version: 3 });
    expect(loadSecrets()).toMatchObject({ secretKey: fresh.text, keys: theirKeys });
    expect(useCloudBackup.getState().kitNotice).toMatchObject({ reason: "secret-key" });
    expect(mailbox.backup.slot(email)!.versions.map((v) => [v.version, v.keys === theirKeys])).toEqual([[1, false], [2, true], [3, true]]);
  });

  it("shares a run, and a forced call runs once more after it", async () => {
    await setUp();
    const puts = vi.spyOn(MailboxClient.prototype, "request");
    const runs = [backupNow({ force: true }), backupNow({ force: true }), backupNow({ force: true }), backupNow()];
    const outcomes = await Promise.all(runs);
    expect(outcomes.map((o) => o.version)).toEqual([2, 3, 3, 2]);
    expect(puts.mock.calls.filter(([method]) => method === "PUT")).toHaveLength(2);
    puts.mockRestore();
  });

  it("records lost access when the keys are replaced elsewhere or the backup is deleted", async () => {
    const { email } = await setUp();
    // Another computer sets up the same address: the server now knows only its key.
    const client = new MailboxClient(mailbox.url);
    const token = await emailToken(email, "setup");
    await client.request("POST", "/v1/backup/key", { signPub: toBase64url(ed25519.getPublicKey(ed25519.utils.randomSecretKey())) }, { auth: false, headers: { "X-Backup-Token": token } });
    const replaced = await backupNow({ force: true });
    expect(replaced.ok).toBe(false);
    expect(replaced.error).toMatch(/^The account keys were replaced on another computer/);
    expect(useCloudBackup.getState().lostAccess).toBe("replaced");
    // Nothing more is uploaded until this computer signs in or sets up again.
    const puts = vi.spyOn(MailboxClient.prototype, "request");
    expect(await backupNow({ force: true })).toMatchObject({ ok: false, skipped: true });
    expect(puts).not.toHaveBeenCalled();
    puts.mockRestore();

    const other = await setUp();
    const del = await emailToken(other.email, "delete");
    await client.request("DELETE", "/v1/backup", undefined, { auth: false, headers: { "X-Backup-Token": del } });
    expect(await backupNow({ force: true })).toEqual({ ok: false, error: "The cloud backup was deleted. Set it up again to keep backing up." });
    expect(useCloudBackup.getState().lostAccess).toBe("deleted");
  });

  it("opens a form-1 key file made by a script with its password alone, and makes it form 2 on the next run", async () => {
    // The script: a slot with a form-1 key file and one upload, as an older version left them.
    const email = nextEmail();
    const token = await emailToken(email, "setup");
    const signSecret = ed25519.utils.randomSecretKey();
    const client = new MailboxClient(mailbox.url);
    const reg = await client.request<{ slot: string }>("POST", "/v1/backup/key", { signPub: toBase64url(ed25519.getPublicKey(signSecret)) }, { auth: false, headers: { "X-Backup-Token": token } });
    const dataKey = crypto.getRandomValues(new Uint8Array(32));
    const keys = { v: 1, password: await makePasswordBox(dataKey, MASTER, undefined, cloudBackupOptions.kdf), phrase: makePhraseBox(dataKey, newPhrase().entropy) };
    const secrets: CloudBackupSecrets = { v: 1, email, mailboxUrl: mailbox.url, slotId: reg.slot, signSecret: toBase64url(signSecret), dataKey: toBase64url(dataKey), keys: JSON.stringify(keys), keysRev: 1 };
    const payload = buildPayload({ hosts: [host("old", "legacy")], snippets: [], settings: {}, workspaces: [], localProjects: [], vault: { hosts: {}, apiKeys: {}, items: [] } });
    const { meta, data } = await sealPayload(dataKey, payload, 1, {});
    const auth = { spaceId: reg.slot, principalId: principalIdOf(ed25519.getPublicKey(signSecret)), signSecret, prefix: LABELS.backup };
    await client.withAuth(auth).request("PUT", "/v1/backup", { baseVersion: 0, keys: secrets.keys, meta, data });

    const before = new RestoreSession(mailbox.url);
    await before.verify(await codeFor(email, "restore"), email);
    expect(before.keysFormat()).toEqual({ v: 1 });
    expect(await failure(before.unlock({ password: "wrong" }))).toBe(TEXTS.wrongPassword);
    await before.unlock({ password: MASTER });
    expect((await before.open()).payload.hosts.map((h) => h.host)).toEqual(["legacy.example"]);

    // This computer holds those keys; its next run upgrades them before uploading.
    await pageVault().setSyncSecrets({ "cloud-backup.state": JSON.stringify(secrets) });
    localStorage.setItem(LOCAL_KEY, JSON.stringify({ slotId: reg.slot, version: 1 }));
    expect(await backupNow()).toMatchObject({ ok: true, version: 2 });
    const upgraded = loadSecrets()!;
    expect(parseKeyFile(upgraded.keys).v).toBe(2);
    expect(useCloudBackup.getState().kitNotice).toMatchObject({ reason: "secret-key" });
    const after = new RestoreSession(mailbox.url);
    await after.verify(await codeFor(email, "restore"), email);
    expect(after.keysFormat()).toEqual({ v: 2, secretKeyId: upgraded.secretKey!.slice(0, 8) });
    expect(await failure(after.unlock({ password: MASTER }))).toBe(TEXTS.needsSecretKey);
    await after.unlock({ password: MASTER, secretKey: upgraded.secretKey });
    expect((await after.open()).summary.hosts).toBe(2);
  });
});

describe("key changes", () => {
  it("a new Secret Key replaces the old one with the next upload", async () => {
    const { email, kit } = await setUp();
    await makeNewSecretKey();
    const fresh = loadSecrets()!.secretKey!;
    expect(fresh).not.toBe(kit.secretKey);
    expect(useCloudBackup.getState().kitNotice).toMatchObject({ reason: "secret-key" });
    const restore = new RestoreSession(mailbox.url);
    await restore.verify(await codeFor(email, "restore"), email);
    expect(await failure(restore.unlock({ password: MASTER, secretKey: kit.secretKey }))).toMatch(/^This Secret Key is for another backup or an older Emergency Kit\./);
    await restore.unlock({ password: MASTER, secretKey: fresh });
    expect((await restore.open()).summary.hosts).toBe(2);
  });

  it("follows a new master password and reads as stale until then", async () => {
    const { email, kit } = await setUp();
    await vault.changeMasterPassword(MASTER, "a brand new password");
    refreshStatus();
    expect(useCloudBackup.getState().passwordStale).toBe(true);
    await updatePasswordWrap("a brand new password");
    expect(useCloudBackup.getState().passwordStale).toBe(false);
    expect(loadSecrets()!.secretKey).toBe(kit.secretKey);
    const restore = new RestoreSession(mailbox.url);
    await restore.verify(await codeFor(email, "restore"), email);
    expect(await failure(restore.unlock({ password: MASTER, secretKey: kit.secretKey }))).toBe(TEXTS.wrongPasswordOrKey);
    await restore.unlock({ password: "a brand new password", secretKey: kit.secretKey });
  });

  it("moves the backup to a new address and removes the old one", async () => {
    const { email } = await setUp();
    const moved = nextEmail();
    await changeEmail(moved, await codeFor(moved, "setup"));
    expect(loadSecrets()).toMatchObject({ email: moved, slotId: mailbox.backup.slotId(moved) });
    expect(useCloudBackup.getState().kitNotice).toMatchObject({ reason: "email" });
    expect(mailbox.backup.slot(moved)!.versions).toHaveLength(1);
    expect(mailbox.backup.slot(email)).toBeUndefined();
  });
});

describe("restoring on a fresh computer", () => {
  async function openOnFreshComputer(email: string, masterPassword?: string) {
    await freshComputer({ masterPassword, hosts: [host("c1", "charlie")] });
    const session = new RestoreSession(mailbox.url);
    await session.requestCode(email);
    await session.verify(mailbox.backup.code(email, "restore")!);
    return session;
  }

  it("refuses wrong secrets without changing anything, then adds what is missing and keeps backing up", async () => {
    const { email, kit } = await setUp();
    const session = await openOnFreshComputer(email);
    const before = { hosts: useTerminalStore.getState().savedHosts, vault: JSON.stringify(pageVault().exportFullContents()) };
    const sk = parseKeyFile(session.latest!.keys).v === 2 ? kit.secretKey : "";
    const typo = sk.slice(0, -3) + (sk.at(-3) === "A" ? "B" : "A") + sk.slice(-2);
    const otherSameId = secretKeyFrom(sk.slice(3, 8), new Uint8Array(16)).text;
    expect(await failure(session.unlock({ password: MASTER, secretKey: typo }))).toBe(TEXTS.secretKeyTypo);
    expect(await failure(session.unlock({ password: MASTER, secretKey: otherSameId }))).toBe("The master password or Secret Key is wrong.");
    expect(await failure(session.unlock({ password: MASTER, secretKey: newSecretKey().text }))).toMatch(/^This Secret Key is for another backup/);
    expect(await failure(session.unlock({ password: "wrong password", secretKey: sk }))).toBe("The master password or Secret Key is wrong.");
    expect(await failure(session.open())).toMatch(/^Open the backup/);
    expect(useTerminalStore.getState().savedHosts).toEqual(before.hosts);
    expect(JSON.stringify(pageVault().exportFullContents())).toBe(before.vault);

    await session.unlock({ password: MASTER, secretKey: sk.toLowerCase().replace(/-/g, " ") });
    const opened = await session.open();
    expect(opened.summary).toMatchObject({ hosts: 2, hostCredentials: 1, keyGroups: ["cloud-backup"] });
    await expect(applyRestore({ session, opened, mode: "merge", keepBackingUp: true })).rejects.toThrow("Choose a master password for this computer’s vault first.");
    const plan = await applyRestore({ session, opened, mode: "merge", keepBackingUp: true, masterPassword: MASTER });
    expect(plan.counts).toMatchObject({ hostsAdded: 2, hostsSkipped: 0 });
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["c1", "h1", "h2"]);
    expect(pageVault().getHostCredentials("h1")).toEqual({ password: "hunter2-secret" });
    // The same password opened it, so the wrap stays and this computer backs up on top.
    expect(useCloudBackup.getState()).toMatchObject({ status: "ready", passwordStale: false });
    expect(await backupNow()).toMatchObject({ ok: true, version: 2 });
  });

  it("opens with the recovery phrase alone, and copies once without keeping the backup keys", async () => {
    const { email, kit } = await setUp();
    const session = await openOnFreshComputer(email, "this computer's password");
    expect(await failure(session.unlock({ phrase: newPhrase().phrase }))).toBe(TEXTS.wrongPhrase);
    await session.unlock({ phrase: kit.phrase.split(" ").map((w, i) => `${i + 1}. ${w}`).join(" ") });
    const opened = await session.open(1);
    await applyRestore({ session, opened, mode: "replace", keepBackingUp: false });
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["h1", "h2"]);
    expect(loadSecrets()).toBeNull();
    expect(useTerminalStore.getState().settings.services).toMatchObject({ "cloud-backup": false });
  });

  it("stops a replace whose local backup fails and changes nothing", async () => {
    const { email, kit } = await setUp();
    const session = await openOnFreshComputer(email);
    await session.unlock({ password: MASTER, secretKey: kit.secretKey });
    const opened = await session.open();
    const snapshot = vi.spyOn(persistence, "snapshotOrThrow").mockRejectedValue(new Error("disk full"));
    const before = useTerminalStore.getState().savedHosts;
    await expect(applyRestore({ session, opened, mode: "replace", keepBackingUp: true, masterPassword: MASTER })).rejects.toThrow("Couldn’t restore: disk full");
    expect(useTerminalStore.getState().savedHosts).toBe(before);
    expect(pageVault().getVaultState().mode).toBe("unencrypted");
    expect(loadSecrets()).toBeNull();
    // A backup skipped because the newest one holds this state counts as done.
    snapshot.mockResolvedValue(null);
    await applyRestore({ session, opened, mode: "replace", keepBackingUp: true, masterPassword: MASTER });
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["h1", "h2"]);
    snapshot.mockRestore();
  });
});

describe("background", () => {
  let stop: (() => void) | undefined;
  let email = "";
  afterEach(() => {
    stop?.();
    stop = undefined;
    setAfterKeysChanged(null);
    vi.useRealTimers();
  });

  // Only the timers and the date are fake; every backup is a real one over loopback HTTP.
  async function startOnFakeClock() {
    email = (await setUp()).email;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    stop = startCloudBackupBackground();
  }
  const settle = () => new Promise<void>((r) => setImmediate(r));
  async function advance(ms: number) {
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
    // A run that started is shared here, so this waits for it to end.
    if (useCloudBackup.getState().busy) await backupNow();
  }
  const serverVersions = () => mailbox.backup.slot(email)!.versions.map((v) => v.version);

  it("uploads nothing of its own while a set-up is being finished, and goes on as before after it; a forced backup waiting for it follows its backup", async () => {
    email = nextEmail();
    const pending = await verifySetup(email, await codeFor(email, "setup"), MASTER);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    stop = startCloudBackupBackground();
    // The account link's work after the new keys: meanwhile a change, the first tick, the upload
    // of pending changes and the server check all come due.
    let during: number[] | undefined;
    let followed: number[] | undefined;
    setAfterKeysChanged(async () => {
      void whenSetupsFinished().then(() => (followed = serverVersions()));
      await vault.saveHostCredentials("h2", { password: "changed-while-finishing" });
      await advance(CHANGE_DELAY_MS + FIRST_TICK_MS + BACKUP_DELAY_MS);
      await checkBackup();
      await backupNow();
      during = serverVersions();
    });
    const confirmation = await finishSetup(pending);
    expect(during).toEqual([]);
    await settle();
    expect(followed).toEqual([1]);
    expect(confirmation).toMatchObject({ version: 1, versions: 1 });
    expect(serverVersions()).toEqual([1]);
    useTerminalStore.getState().updateSettings({ fontSize: 16 } as never);
    await advance(CHANGE_DELAY_MS + BACKUP_DELAY_MS);
    await vi.waitFor(() => expect(serverVersions()).toEqual([1, 2]));
  });

  it("marks a change pending after 3 s and uploads it 2 minutes later, publishing as it goes", async () => {
    await startOnFakeClock();
    expect(useCloudStatusInputs.getState().backup).toMatchObject({ status: "ready", versions: 1, pending: false, auto: true, passwordStale: false, kitNotice: false, setupUnfinished: false });
    useTerminalStore.getState().updateSettings({ fontSize: 16 } as never);
    await advance(CHANGE_DELAY_MS - 1);
    expect(useCloudStatusInputs.getState().backup?.pending).toBe(false);
    await advance(1);
    expect(useCloudStatusInputs.getState().backup?.pending).toBe(true);
    // A second change does not push the upload back.
    useTerminalStore.getState().updateSettings({ fontSize: 17 } as never);
    await advance(BACKUP_DELAY_MS - 1);
    expect(serverVersions()).toEqual([1]);
    await advance(1);
    await vi.waitFor(() => expect(serverVersions()).toEqual([1, 2]));
    await advance(0);
    expect(useCloudStatusInputs.getState().backup).toMatchObject({ pending: false, versions: 2 });
    stop!();
    stop = undefined;
    expect(useCloudStatusInputs.getState().backup).toBeUndefined();
  });

  it("keeps changes pending without uploading while automatic backup is off", async () => {
    await startOnFakeClock();
    updateCloudSettings({ auto: false });
    await advance(CHANGE_DELAY_MS);
    await vi.waitFor(() => expect(useCloudStatusInputs.getState().backup).toMatchObject({ pending: true, auto: false }));
    await advance(BACKUP_DELAY_MS + TICK_MS);
    expect(serverVersions()).toEqual([1]);
  });

  it("checks the server once a day on its half-hourly tick", async () => {
    await startOnFakeClock();
    const checked = readLocal().lastCheckAt!;
    await advance(FIRST_TICK_MS);
    expect(readLocal().lastCheckAt).toBe(checked);
    // The first tick more than a day after the last check.
    await advance(CHECK_EVERY_MS + TICK_MS);
    await vi.waitFor(() => expect(readLocal().lastCheckAt).toBeGreaterThan(checked + CHECK_EVERY_MS));
    // Nothing changed, so the check uploads nothing.
    expect(serverVersions()).toEqual([1]);
  });
});
