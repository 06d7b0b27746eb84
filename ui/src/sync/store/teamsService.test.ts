// @vitest-environment jsdom
// Teams' service against the test mailbox server: two people on one page, each with a vault of
// their own that the test switches between, the way two computers would run the same code.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { pageVault, replacePageVaultForTests } from "../../vault/store/pageVault";
import { CredentialVault } from "../../vault/store/credentialVault";
import { lightDerive, memoryKeyring } from "../../vault/store/vaultForTests";
import { SpaceSession, newIdentity, publicIdentity, readIdentity, storeIdentity, newSyncState } from "../model/recordSync";
import { TEAM_SECRET, recordKey, itemIdOf, type TeamList } from "../model/teamsModel";
import {
  FIRST_PASS_MS,
  PASS_EVERY_MS,
  startTeamsBackground,
  connectTeamHost,
  copyHostToMine,
  copySnippetToMine,
  createTeamAction,
  deleteTeamAction,
  leaveTeamAction,
  removeMemberAction,
  removeShared,
  saveTeamCredential,
  setMemberRole,
  setTeamHostCredential,
  shareHost,
  shareSnippet,
  syncTeam,
  useTeams,
} from "./teamsService";

class MemoryStorage implements Storage {
  private m = new Map<string, string>();
  get length() {
    return this.m.size;
  }
  clear() {
    this.m.clear();
  }
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  key(i: number) {
    return [...this.m.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
  setItem(k: string, v: string) {
    this.m.set(k, v);
  }
}

async function newVault(): Promise<CredentialVault> {
  const v = new CredentialVault({ storage: new MemoryStorage(), keyring: memoryKeyring(), newKeySettings: { name: "argon2id", m: 19_456, t: 2, p: 1 }, deriveKey: lightDerive });
  await v.ready;
  return v;
}

let mailbox: Mailbox;
beforeAll(async () => {
  // The server reads the page's clock, so signed requests stay in its window under fake time.
  mailbox = await startMailbox({ now: () => Date.now() });
  persistence.markHydrated();
});
afterAll(() => mailbox.close());

const hostA = { id: "host-a1", name: "web", host: "10.9.8.7", port: 2222, username: "ops", tags: [], startupCommand: "uptime" };

let alice: CredentialVault;
let bob: CredentialVault;
let teamId: string;
let bobId: string;

const as = (v: CredentialVault) => replacePageVaultForTests(v);
const list = (): TeamList => JSON.parse(pageVault().getSyncSecret(TEAM_SECRET.list) ?? "{}");
const errorOf = async (work: Promise<void>) => (await work, useTeams.getState().error);

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({ savedHosts: [hostA], snippets: [], settings: { services: { teams: true }, deviceSync: { mailboxUrl: mailbox.url } } });
  useTeams.setState({ selectedId: null, error: null, notice: null });
  [alice, bob] = [await newVault(), await newVault()];
  as(alice);
  await createTeamAction("  Platform team ", "Alice");
  expect(useTeams.getState().error).toBeNull();
  teamId = useTeams.getState().selectedId!;
  // Bob joins as an invite would bring him in: a principal added by the owner, holding the state.
  const owner = readIdentity(JSON.parse(pageVault().getSyncSecret(TEAM_SECRET.person)!));
  const session = new SpaceSession(list()[teamId].state, owner);
  const me = newIdentity("Bob");
  bobId = me.id;
  await session.addPrincipal(publicIdentity(me), "member");
  await pageVault().setSyncSecrets({ [TEAM_SECRET.list]: JSON.stringify({ ...list(), [teamId]: { ...list()[teamId], state: session.state } }) });
  as(bob);
  await bob.setSyncSecrets({
    [TEAM_SECRET.person]: JSON.stringify(storeIdentity(me)),
    [TEAM_SECRET.list]: JSON.stringify({ [teamId]: { state: structuredClone(session.state), engine: newSyncState(session.state.epoch), values: {} } }),
  });
  as(alice);
});

describe("teams on one mailbox", () => {
  it("creates the team under its trimmed name with this person as its owner", () => {
    const row = useTeams.getState().teams.find((t) => t.id === teamId)!;
    expect(row).toMatchObject({ name: "Platform team", myRole: "owner", mailboxUrl: mailbox.url });
    expect(useTeams.getState().personName).toBe("Alice");
    expect(mailbox.space(teamId)!.kind).toBe("team");
  });

  it("shares a host once however often, without personal secrets, and keeps the rights", async () => {
    await saveTeamCredential(teamId, { kind: "password", name: "Staging deploy", username: "deploy", password: "team-pw-1" });
    const credId = useTeams.getState().teams[0].credentials[0].id;
    await shareHost(teamId, hostA.id, credId);
    await shareHost(teamId, hostA.id, credId);
    expect(useTeams.getState().error).toBeNull();
    const hostKeys = Object.keys(list()[teamId].values).filter((k) => k.startsWith("host:"));
    expect(hostKeys).toEqual([recordKey("host", itemIdOf(list()[teamId].state.roster.members[Object.keys(list()[teamId].state.roster.members)[0]].id, hostA.id))]);
    expect(mailbox.space(teamId)!.records.size).toBe(2);
    for (const plain of ["10.9.8.7", "team-pw-1", "Staging deploy", "uptime", "Platform team"]) expect(mailbox.dump()).not.toContain(plain);

    as(bob);
    await syncTeam(teamId);
    const row = useTeams.getState().teams[0];
    expect(row.myRole).toBe("member");
    expect(row.hosts).toHaveLength(1);
    expect(row.hosts[0]).toMatchObject({ name: "web", host: "10.9.8.7", port: 2222, credentialName: "Staging deploy", canEdit: false, sharedBy: "Alice" });
    expect(row.credentials[0]).toMatchObject({ name: "Staging deploy", canEdit: false });

    const itemId = row.hosts[0].itemId;
    const noRight = "Only team owners and the person who shared an item can change or remove it.";
    expect(await errorOf(setTeamHostCredential(teamId, itemId, undefined))).toBe(noRight);
    expect(await errorOf(removeShared(teamId, row.hosts[0].key))).toBe(noRight);
    expect(await errorOf(saveTeamCredential(teamId, { id: credId, kind: "password", name: "mine", password: "x" }))).toBe(noRight);
    expect(list()[teamId].values[row.hosts[0].key]).toMatchObject({ credentialId: credId });

    // Connecting hands the team password to that one session only.
    const createSession = vi.spyOn(useTerminalStore.getState(), "createSession").mockReturnValue("sess-1");
    await connectTeamHost(teamId, itemId);
    expect(createSession).toHaveBeenCalledTimes(1);
    expect(createSession.mock.calls[0][0]).toMatchObject({
      id: "team-host-" + itemId,
      host: "10.9.8.7",
      username: "deploy",
      password: "team-pw-1",
      authType: "password",
      startupCommand: "uptime",
      sharedStartupCommand: "uptime",
    });
    expect(useTerminalStore.getState().savedHosts).toEqual([hostA]);

    const addHost = vi.spyOn(useTerminalStore.getState(), "addHost").mockResolvedValue({ id: "host-new" } as never);
    await copyHostToMine(teamId, itemId);
    expect(useTeams.getState().notice).toBe("web was added to your hosts. Add its password or key in the host editor.");
    const copied = addHost.mock.calls[0][0];
    expect(copied).toMatchObject({ name: "web", host: "10.9.8.7", port: 2222, username: "ops", authType: "password" });
    expect(JSON.stringify(copied)).not.toContain("team-pw-1");
  });

  it("takes a member's snippet and lets the owner copy it", async () => {
    as(bob);
    useTerminalStore.setState({ snippets: [{ id: "snip-1", title: "Disk use", launchCommand: "df -h", env: [{ name: "T", value: "secret-env" }] }] });
    await shareSnippet(teamId, "snip-1");
    expect(useTeams.getState().error).toBeNull();
    as(alice);
    useTerminalStore.setState({ snippets: [] });
    await syncTeam(teamId);
    const s = useTeams.getState().teams[0].snippets[0];
    expect(s).toMatchObject({ title: "Disk use", sharedBy: "Bob", canEdit: true });
    await copySnippetToMine(teamId, s.itemId);
    expect(useTeams.getState().notice).toBe("Disk use was added to your snippets.");
    const mine = useTerminalStore.getState().snippets;
    expect(mine).toHaveLength(1);
    expect(mine[0]).toMatchObject({ title: "Disk use", launchCommand: "df -h" });
    expect(mine[0].sharedBy).toBeUndefined();
    expect(mine[0].id).toMatch(/^snip-\d+$/);
    expect(mailbox.dump()).not.toContain("df -h");
    expect(mailbox.dump()).not.toContain("secret-env");
  });

  it("stores a pasted private key with exactly one line feed", async () => {
    await saveTeamCredential(teamId, { kind: "ssh_key", name: "key", privateKey: "\n-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n\n\n" });
    const [cred] = Object.values(list()[teamId].values) as { privateKey: string }[];
    expect(cred.privateKey).toBe("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  });

  it("refuses to leave a team without an owner and members what only owners may do", async () => {
    const aliceId = Object.values(list()[teamId].state.roster.members).find((m) => m.role === "owner")!.id;
    expect(await errorOf(setMemberRole(teamId, aliceId, "member"))).toBe("A team needs at least one owner.");
    expect(await errorOf(removeMemberAction(teamId, aliceId))).toBe("A team needs at least one owner");
    expect(await errorOf(leaveTeamAction(teamId))).toBe("Make another member an owner before you leave");
    expect(await errorOf(setMemberRole(teamId, "nobody", "owner"))).toBe("That person is not in the team.");
    expect(mailbox.space(teamId)!.principals.get(aliceId)!.role).toBe("owner");

    as(bob);
    expect(await errorOf(removeMemberAction(teamId, aliceId))).toBe("Only team owners can remove members");
    expect(await errorOf(setMemberRole(teamId, bobId, "owner"))).toBe("Only team owners can change roles.");
    expect(await errorOf(deleteTeamAction(teamId))).toBe("Only team owners can delete the team.");

    // With a second owner, the first may step down and leave.
    as(alice);
    await setMemberRole(teamId, bobId, "owner");
    expect(useTeams.getState().error).toBeNull();
    expect(mailbox.space(teamId)!.principals.get(bobId)!.role).toBe("owner");
    await leaveTeamAction(teamId);
    expect(useTeams.getState().error).toBeNull();
    expect(list()[teamId]).toBeUndefined();
    as(bob);
    await syncTeam(teamId);
    expect(useTeams.getState().teams[0].members.map((m) => m.name)).toEqual(["Bob"]);
    expect(mailbox.space(teamId)!.epoch).toBe(2);
  });

  it("removes a member with a new key, and their next sync drops the team with the notice", async () => {
    await shareHost(teamId, hostA.id);
    as(bob);
    await syncTeam(teamId);
    expect(useTeams.getState().teams[0].hosts).toHaveLength(1);
    as(alice);
    await removeMemberAction(teamId, bobId);
    expect(useTeams.getState().error).toBeNull();
    expect(mailbox.space(teamId)!.epoch).toBe(2);
    expect(useTeams.getState().teams[0].members.map((m) => m.name)).toEqual(["Alice"]);
    expect(useTeams.getState().teams[0].hosts).toHaveLength(1);
    as(bob);
    await syncTeam(teamId);
    expect(useTeams.getState().notice).toBe("You are no longer a member of Platform team. Its shared items were removed from this device.");
    expect(list()[teamId]).toBeUndefined();
    expect(useTeams.getState().teams).toEqual([]);
  });

  it("lets a member whom the server already removed leave on this device", async () => {
    await removeMemberAction(teamId, bobId);
    as(bob);
    await leaveTeamAction(teamId);
    expect(useTeams.getState().error).toBeNull();
    expect(list()[teamId]).toBeUndefined();
  });

  it("deletes the team on the server for an owner", async () => {
    await deleteTeamAction(teamId);
    expect(useTeams.getState().error).toBeNull();
    expect(mailbox.space(teamId)).toBeUndefined();
    as(bob);
    await syncTeam(teamId);
    expect(useTeams.getState().notice).toBe("You are no longer a member of Platform team. Its shared items were removed from this device.");
  });
});

describe("the background", () => {
  it("syncs every team 2 s after start and every 5 minutes, showing a failing team while the next one syncs", async () => {
    const broken = teamId;
    await createTeamAction("Second team", "");
    const second = useTeams.getState().teams.find((t) => t.name === "Second team")!.id;
    const all = list();
    all[broken].state.mailboxUrl = "http://127.0.0.1:1/mbox/";
    await pageVault().setSyncSecrets({ [TEAM_SECRET.list]: JSON.stringify(all) });
    expect(Object.keys(list())[0]).toBe(broken);
    const synced = () => list()[second].lastSyncAt;
    expect(synced()).toBeUndefined();

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    try {
      const t0 = Date.now();
      const stop = startTeamsBackground();
      // Each run is real loopback HTTP; only the timers and the date are fake, so the wait is
      // bounded by the real clock, which a loaded machine stretches.
      const until = async (ok: () => boolean) => {
        const end = performance.now() + 30_000;
        while (!ok() && performance.now() < end) await new Promise<void>((r) => setImmediate(r));
        expect(ok()).toBe(true);
      };
      await vi.advanceTimersByTimeAsync(FIRST_PASS_MS - 1);
      expect(synced()).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      await until(() => synced() !== undefined);
      expect(synced()).toBe(t0 + FIRST_PASS_MS);
      expect(useTeams.getState().error).toBe("Could not reach the mailbox. Check the address and your connection.");

      useTeams.setState({ error: null });
      await vi.advanceTimersByTimeAsync(PASS_EVERY_MS - FIRST_PASS_MS);
      await until(() => synced() === t0 + PASS_EVERY_MS);

      // Off: no pass runs.
      useTerminalStore.getState().updateSettings({ services: { teams: false } });
      await vi.advanceTimersByTimeAsync(PASS_EVERY_MS);
      for (let i = 0; i < 100; i++) await new Promise<void>((r) => setImmediate(r));
      expect(synced()).toBe(t0 + PASS_EVERY_MS);
      stop();
      useTerminalStore.getState().updateSettings({ services: { teams: true } });
      await vi.advanceTimersByTimeAsync(2 * PASS_EVERY_MS);
      expect(synced()).toBe(t0 + PASS_EVERY_MS);
    } finally {
      vi.useRealTimers();
    }
  }, 90_000);
});
