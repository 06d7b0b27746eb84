// @vitest-environment jsdom
// The account link against the test mailbox over loopback HTTP, with the real fetch: computers that
// set up a backup and sync, sign in with the backup alone, are removed, and replace the account
// keys; older backups, legacy backups, and the spaces that never get a sign-in key.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ed25519 } from "@noble/curves/ed25519.js";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { replacePageVaultForTests, pageVault } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import type { CredentialVault } from "../../vault/store/credentialVault";
import { LABELS, MailboxClient, principalIdOf, fromBase64url } from "../model/mailboxClient";
import { accountIdentity, linkState } from "../model/accountLink";
import { buildPayload, sealPayload } from "../model/backupPayload";
import { SpaceSession, newIdentity, publicIdentity, storeIdentity, type SpaceState } from "../model/recordSync";
import { useCloudStatusInputs } from "./cloudStatus";
import {
  RestoreSession,
  applyRestore,
  backupDataKey,
  cloudBackupOptions,
  finishSetup,
  loadSecrets,
  readLatestBackup,
  readLocal,
  refreshStatus as refreshBackup,
  requestCode,
  verifySetup,
} from "./cloudBackupService";
import { createSyncAccount, currentSpace, refreshStatus as refreshSync, revokeDevice, syncNow, syncsHere, useDeviceSync, withSpaceSession } from "./deviceSyncService";
import {
  AccountEnrolError,
  TEXTS,
  enrolFromSnapshot,
  ensureLinked,
  joinAfterSignIn,
  prepareLinkForSetup,
  startAccountLinkBackground,
  turnOnSync,
  useAccountLink,
} from "./accountService";

const MASTER = "correct horse battery";
const host = (id: string, name: string) => ({ id, name, host: name + ".example", port: 22, username: "deploy", tags: [] });

let mailbox: Mailbox;
let emailCount = 0;
const nextEmail = () => `link${++emailCount}@example.com`;

beforeAll(async () => {
  mailbox = await startMailbox({ now: () => Date.now() });
  persistence.markHydrated();
  cloudBackupOptions.kdf = { m: 19_456, t: 1, p: 1 };
});
afterAll(() => mailbox.close());

// One computer: its local storage, its vault and its page data. Only one is the page at a time;
// the link's background runs for that one.
interface Computer {
  name: string;
  storage: Record<string, string>;
  vault: CredentialVault;
  page: Record<string, unknown>;
}
let current: Computer | null = null;
let stopLink: (() => void) | null = null;

const PAGE_KEYS = ["savedHosts", "snippets", "workspaces", "activeWorkspaceId", "localProjects", "settings"] as const;

function leave(): void {
  stopLink?.();
  stopLink = null;
  if (!current) return;
  current.storage = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)!]));
  const s = useTerminalStore.getState() as unknown as Record<string, unknown>;
  current.page = Object.fromEntries(PAGE_KEYS.map((k) => [k, s[k]]));
  current = null;
}

function use(c: Computer): void {
  leave();
  localStorage.clear();
  for (const [k, v] of Object.entries(c.storage)) localStorage.setItem(k, v);
  replacePageVaultForTests(c.vault);
  useTerminalStore.setState(c.page as never);
  useDeviceSync.setState({ status: "unpaired", removed: false, error: null, devices: [], joined: [] });
  useAccountLink.setState({ state: "none", busy: false, error: null, signedOut: false });
  refreshSync();
  refreshBackup();
  current = c;
  stopLink = startAccountLinkBackground();
}

async function computer(name: string, services: Record<string, boolean>, hosts = [host(name.toLowerCase() + "1", name.toLowerCase())]): Promise<Computer> {
  leave();
  localStorage.clear();
  const vault = await keyringVaultForTests();
  await vault.setupMasterPassword(MASTER);
  const c: Computer = {
    name,
    storage: {},
    vault,
    page: {
      savedHosts: hosts,
      snippets: [],
      workspaces: [{ id: "ws-1", name: "Workspace 1", layoutMode: "tabs", tilingLayout: "single", sessionIds: [] }],
      activeWorkspaceId: "ws-1",
      localProjects: [],
      settings: { services, cloudBackup: { mailboxUrl: mailbox.url }, deviceSync: { mailboxUrl: mailbox.url } },
    },
  };
  c.storage = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)!]));
  use(c);
  return c;
}

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
});
afterEach(() => {
  leave();
  vi.restoreAllMocks();
});

async function codeFor(email: string, purpose: "setup" | "restore"): Promise<string> {
  await requestCode(email, purpose);
  return mailbox.backup.code(email, purpose)!;
}

// The set-up flow's finish: the link starts first when device sync is on; otherwise sync is turned on after.
async function setUpBackup(email: string, keepInSync = true) {
  const pending = await verifySetup(email, await codeFor(email, "setup"), MASTER, undefined, undefined, keepInSync);
  const syncWasOn = prepareLinkForSetup();
  await finishSetup(pending);
  const turnedOn = !syncWasOn && keepInSync ? await turnOnSync("Computer " + current!.name) : undefined;
  return { kit: { secretKey: pending.secrets.secretKey! }, turnedOn };
}

// Restores the latest backup with "Keep this computer signed in" and joins sync.
async function signInWithBackup(email: string, secretKey: string, name: string) {
  const session = new RestoreSession(mailbox.url);
  await session.requestCode(email);
  await session.verify(mailbox.backup.code(email, "restore")!);
  await session.unlock({ password: MASTER, secretKey });
  const opened = await session.open();
  await applyRestore({ session, opened, mode: "merge", keepBackingUp: true });
  return joinAfterSignIn(session, name, opened.createdAt);
}

const latestSync = async () => {
  const p = (await readLatestBackup())!.payload;
  return p.sync ? "sync" : p.syncClosed ? "closed" : "none";
};
const members = () => Object.values(currentSpace()!.space.roster.members);
const accounts = () => members().filter((m) => typeof m.account === "number").map((m) => ({ account: m.account, covers: m.covers, active: m.revokedAt === undefined }));
const syncSecrets = () => Object.keys(pageVault().exportFullContents()?.sync ?? {}).filter((k) => k.startsWith("device-sync."));

describe("signing in to sync with the backup account", () => {
  it("joins with the backup alone, closes sign-in when a signed-in computer is removed, and opens it again with new account keys", async () => {
    const email = nextEmail();
    const a = await computer("A", { "cloud-backup": true, "device-sync": false });
    const { kit, turnedOn } = await setUpBackup(email);
    expect(turnedOn).toEqual({ result: "created" });
    expect(useAccountLink.getState().state).toBe("linked");
    expect(useCloudStatusInputs.getState().link).toBe("linked");
    expect(accounts()).toEqual([{ account: 1, covers: 0, active: true }]);
    expect(readLocal().linkReplace).toBeUndefined();
    expect(await latestSync()).toBe("sync");

    const c = await computer("C", { "cloud-backup": false, "device-sync": false });
    expect(await signInWithBackup(email, kit.secretKey, "Computer C")).toEqual({ joined: true, others: 1 });
    const cId = currentSpace()!.me.id;
    expect(members().find((m) => m.id === cId)).toMatchObject({ name: "Computer C", role: "owner", signedIn: true });
    expect(useTerminalStore.getState().settings.services).toMatchObject({ "cloud-backup": true, "device-sync": true });

    use(a);
    useTerminalStore.setState({ savedHosts: [...useTerminalStore.getState().savedHosts, host("n1", "new-on-a")] });
    await syncNow();
    expect(useDeviceSync.getState().joined).toEqual([expect.objectContaining({ id: cId, name: "Computer C", signedIn: true })]);
    expect(useDeviceSync.getState().devices.find((d) => d.id === cId)).toMatchObject({ signedIn: true });

    use(c);
    await syncNow();
    expect(useTerminalStore.getState().savedHosts.map((h) => h.name)).toContain("new-on-a");

    // Removing C revokes the sign-in key and replaces the space key; the next backup follows by itself.
    use(a);
    const epoch = currentSpace()!.space.epoch;
    await revokeDevice(cId);
    expect(currentSpace()!.space.epoch).toBeGreaterThan(epoch);
    expect(accounts()).toEqual([{ account: 1, covers: 0, active: false }]);
    expect(useAccountLink.getState().state).toBe("needs-rekey");
    expect(useCloudStatusInputs.getState().link).toBe("needs-rekey");
    await vi.waitFor(async () => expect(await latestSync()).toBe("closed"), { timeout: 20_000, interval: 250 });
    const removedView = structuredClone(currentSpace()!.space);

    const d = await computer("D", { "cloud-backup": false, "device-sync": false }, [host("d1", "delta")]);
    expect(await signInWithBackup(email, kit.secretKey, "Computer D")).toEqual({ joined: false, reason: "closed", message: TEXTS.closed });
    expect([syncsHere(), syncSecrets()]).toEqual([false, []]);
    // An older snapshot of a space whose signed-in computer was removed asks for new keys.
    const late = await enrolFromSnapshot(removedView, backupDataKey()!, newIdentity("D")).then(
      () => null,
      (e: AccountEnrolError) => [e.name, e.reason, e.message],
    );
    expect(late).toEqual(["AccountEnrolError", "needs-rekey", TEXTS.switchedOff]);

    // C learns it was removed: the backup is forgotten there too.
    use(c);
    await syncNow();
    expect(useDeviceSync.getState()).toMatchObject({ status: "revoked", removed: true });
    await vi.waitFor(() => expect(useAccountLink.getState()).toMatchObject({ signedOut: true, state: "none" }));
    expect(loadSecrets()).toBeNull();

    // A replaces the account keys: a new data key, a sign-in key that covers the removal.
    use(a);
    const rekey = await verifySetup(email, await codeFor(email, "setup"), MASTER);
    prepareLinkForSetup();
    await finishSetup(rekey);
    expect(useAccountLink.getState().state).toBe("linked");
    expect(accounts()).toEqual([
      { account: 1, covers: 0, active: false },
      { account: 2, covers: 1, active: true },
    ]);
    expect(await latestSync()).toBe("sync");

    use(d);
    expect(await signInWithBackup(email, rekey.secrets.secretKey!, "Computer D")).toEqual({ joined: true, others: 1 });
    expect(members().filter((m) => m.revokedAt === undefined && m.account === undefined).map((m) => m.name).sort()).toEqual(["Computer A", "Computer D"]);
  }, 120_000);

  it("joins from a backup made before the latest account key with the next account number", async () => {
    const email = nextEmail();
    await computer("A", { "cloud-backup": true, "device-sync": false });
    const { kit } = await setUpBackup(email);
    const dataKey = backupDataKey()!;
    // A newer sign-in key than the one the backup holds, with no backup made since.
    stopLink?.();
    stopLink = null;
    await withSpaceSession(async (s) => {
      await s.sealAccountKeys();
      await ensureLinked(s, dataKey, { replace: true });
    });
    expect(accounts()).toEqual([
      { account: 1, covers: 0, active: false },
      { account: 2, covers: 0, active: true },
    ]);
    const space = currentSpace()!.space;

    await computer("B", { "cloud-backup": false, "device-sync": false });
    expect(await signInWithBackup(email, kit.secretKey, "Computer B")).toEqual({ joined: true, others: 1 });
    const me = currentSpace()!.me.id;
    expect(members().find((m) => m.id === me)).toMatchObject({ signedIn: true, addedBy: accountIdentity(dataKey, space.spaceId, 2).id });
  }, 60_000);
});

describe("failures", () => {
  // A space made by another computer, with a computer that made an older backup of the space.
  async function spaceWithLegacyComputer() {
    const other = await SpaceSession.create(mailbox.url, "personal", undefined, newIdentity("Other"));
    const old = newIdentity("Old computer");
    await other.addPrincipal(publicIdentity(old), "owner");
    return { other, old, snapshot: structuredClone(other.state) };
  }

  // An upload as an older version made it: the vault carries device sync's own keys.
  async function uploadLegacy(space: SpaceState, identity: ReturnType<typeof newIdentity>) {
    const s = loadSecrets()!;
    const vault = pageVault().exportFullContents()!;
    const payload = buildPayload({ hosts: [], snippets: [], settings: {}, workspaces: [], localProjects: [], vault });
    payload.vault.sync = { ...payload.vault.sync, "device-sync.space": JSON.stringify(space), "device-sync.identity": JSON.stringify(storeIdentity(identity)) };
    const version = readLocal().version!;
    const { meta, data } = await sealPayload(fromBase64url(s.dataKey), payload, version + 1, {});
    const signSecret = fromBase64url(s.signSecret);
    const auth = { spaceId: s.slotId, principalId: principalIdOf(ed25519.getPublicKey(signSecret)), signSecret, prefix: LABELS.backup };
    await new MailboxClient(mailbox.url).withAuth(auth).request("PUT", "/v1/backup", { baseVersion: version, keys: s.keys, meta, data });
  }

  it("refuses a legacy backup whose computer was removed and changes neither the space nor this computer", async () => {
    const email = nextEmail();
    await computer("A", { "cloud-backup": true, "device-sync": false });
    const { kit } = await setUpBackup(email, false);
    const { other, old, snapshot } = await spaceWithLegacyComputer();
    await uploadLegacy(snapshot, old);
    await other.revoke(old.id);
    const rosterBefore = structuredClone(other.state.roster);
    const hostsBefore = useTerminalStore.getState().savedHosts;

    await expect(turnOnSync("Computer A")).rejects.toThrow(TEXTS.legacyGone);
    expect(useAccountLink.getState()).toMatchObject({ busy: false, error: TEXTS.legacyGone });
    expect([syncsHere(), syncSecrets(), useTerminalStore.getState().savedHosts]).toEqual([false, [], hostsBefore]);

    await computer("B", { "cloud-backup": false, "device-sync": false });
    expect(await signInWithBackup(email, kit.secretKey, "Computer B")).toEqual({ joined: false, reason: "failed", message: TEXTS.joinUnavailable });
    expect([syncsHere(), syncSecrets()]).toEqual([false, []]);
    await other.refresh();
    expect(other.state.roster.members).toEqual(rosterBefore.members);
  }, 60_000);

  it("joins with a legacy backup whose computer still syncs", async () => {
    const email = nextEmail();
    await computer("A", { "cloud-backup": true, "device-sync": false });
    await setUpBackup(email, false);
    const { old, snapshot } = await spaceWithLegacyComputer();
    await uploadLegacy(snapshot, old);
    expect(await turnOnSync("Computer A")).toEqual({ result: "joined", others: 2 });
    expect(members().find((m) => m.id === currentSpace()!.me.id)).toMatchObject({ name: "Computer A", signedIn: true, addedBy: old.id });
    // With the backup's keys here too, this computer then keeps a sign-in key in the space.
    expect(useAccountLink.getState().state).toBe("linked");
  }, 60_000);

  it("answers a restore without sync, and a computer that already syncs", async () => {
    const email = nextEmail();
    await computer("A", { "cloud-backup": true, "device-sync": false });
    const { kit } = await setUpBackup(email, false);
    await computer("B", { "cloud-backup": false, "device-sync": false });
    expect(await signInWithBackup(email, kit.secretKey, "B")).toEqual({ joined: false, reason: "no-sync", message: TEXTS.noSync });
    await createSyncAccount("B");
    expect(await signInWithBackup(email, kit.secretKey, "B")).toEqual({ joined: false, reason: "already-syncing", message: TEXTS.alreadySyncing });
  }, 60_000);

  it("needs the backup's data key to turn sync on", async () => {
    await computer("A", { "cloud-backup": true, "device-sync": false });
    await expect(turnOnSync("A")).rejects.toThrow(TEXTS.unlock);
    expect(useTerminalStore.getState().settings.services).toMatchObject({ "device-sync": true });
  });
});

describe("spaces without a sign-in key", () => {
  const dataKey = new Uint8Array(32).fill(9);

  it.each([
    ["a team space this device owns", "team", "owner"],
    ["a personal space where this device is a member", "personal", "member"],
  ] as const)("%s never gets an account principal", async (_, kind, role) => {
    const owner = await SpaceSession.create(mailbox.url, kind, kind === "team" ? "Team" : undefined, newIdentity("Owner"));
    let session = owner;
    if (role === "member") {
      const me = newIdentity("Member");
      await owner.addPrincipal(publicIdentity(me), "member");
      session = new SpaceSession(structuredClone(owner.state), me);
      await session.refresh();
    }
    const before = structuredClone(session.state);
    for (const replace of [false, true]) expect(await ensureLinked(session, dataKey, { replace })).toEqual({ state: "none", rotated: false });
    await owner.refresh();
    expect(owner.state.epoch).toBe(before.epoch);
    expect(Object.values(owner.state.roster.members).some((m) => m.account !== undefined)).toBe(false);
    expect(linkState(owner.state.roster, owner.state.spaceId, dataKey)).toBe("none");
  });
});
