// Teams' service: the person and the teams in the vault, the view the window reads, the sync run
// with the team's write rights, members and invites through the pairing driver, shared items
// and using them, and the background schedule.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn } from "../../shell/store/services";
import { pageVault } from "../../vault/store/pageVault";
import { normalizeIncomingHost } from "../../hosts/model/incoming";
import type { SavedHost } from "../../hosts/model/normalise";
import { MailboxError, isActive, randomBytes, randomId, resolveMailboxUrl, toBase64url, type Role } from "../model/mailboxClient";
import { REMOVAL_CODES } from "../model/deviceSyncModel";
import { MemoryAdapter, SpaceSession, newIdentity, newSyncState, readIdentity, resetForEpoch, storeIdentity, syncRecords, type Identity, type StoredIdentity } from "../model/recordSync";
import {
  CREDENTIAL_ID_BYTES,
  DEFAULT_PERSON_NAME,
  DEFAULT_TEAM_NAME,
  TEAM_SECRET,
  TEAM_TEXTS,
  activeOwners,
  copiedHostNotice,
  copiedSnippetNotice,
  hostCopyOf,
  isTeamRecord,
  itemIdOf,
  keptSelection,
  mayWriteKey,
  readSharedHost,
  readSharedSnippet,
  recordKey,
  removedNotice,
  sharedHostValue,
  sharedSnippetValue,
  snippetCopyOf,
  teamCredentialValue,
  teamErrorText,
  teamHashOf,
  teamRows,
  teamSessionHost,
  teamSyncHooks,
  teamValuesOnly,
  type CredentialInput,
  type SharedHost,
  type StoredTeam,
  type TeamCredential,
  type TeamList,
  type TeamRow,
} from "../model/teamsModel";
import { DEFAULT_MAILBOX_URL, deviceSyncMailboxUrl, syncSettings } from "./deviceSyncService";
import { PairingDriver, TEAM_PAIRING_TEXTS, type PairingStatus } from "./pairingDriver";

export const FIRST_PASS_MS = 2_000;
export const PASS_EVERY_MS = 300_000;

// ---- the vault's part ----

function secret(key: string): string | undefined {
  const v = pageVault();
  return v.isLocked() ? undefined : v.getSyncSecret(key);
}

function readPerson(): Identity | null {
  const text = secret(TEAM_SECRET.person);
  if (!text) return null;
  try {
    return readIdentity(JSON.parse(text) as StoredIdentity);
  } catch {
    return null;
  }
}

function readList(): TeamList {
  try {
    const v = JSON.parse(secret(TEAM_SECRET.list) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as TeamList) : {};
  } catch {
    return {};
  }
}

// Read and written in one turn, so a write never drops another team's change.
function putTeam(id: string, team: StoredTeam | null): Promise<void> {
  const list = readList();
  if (team) list[id] = team;
  else delete list[id];
  return pageVault().setSyncSecrets({ [TEAM_SECRET.list]: JSON.stringify(list) });
}

function needUnlocked(): void {
  if (pageVault().isLocked()) throw new Error(TEAM_TEXTS.locked);
}

async function ensurePerson(name: string | undefined): Promise<Identity> {
  needUnlocked();
  const known = readPerson();
  if (known) return known;
  const me = newIdentity((name ?? "").trim() || DEFAULT_PERSON_NAME);
  await pageVault().setSyncSecrets({
    [TEAM_SECRET.person]: JSON.stringify(storeIdentity(me)),
    ...(secret(TEAM_SECRET.hashKey) ? {} : { [TEAM_SECRET.hashKey]: toBase64url(randomBytes(32)) }),
  });
  return me;
}

function needTeam(id: string): { me: Identity; team: StoredTeam } {
  needUnlocked();
  const me = readPerson();
  const team = readList()[id];
  if (!me || !team) throw new Error(TEAM_TEXTS.notHere);
  return { me, team };
}

// ---- the view ----

export interface TeamsState {
  busy: boolean;
  locked: boolean;
  teams: TeamRow[];
  selectedId: string | null;
  personName?: string;
  pairing: PairingStatus | null;
  error: string | null;
  notice: string | null;
}

export const useTeams = create<TeamsState>(() => ({
  busy: false,
  locked: true,
  teams: [],
  selectedId: null,
  pairing: null,
  error: null,
  notice: null,
}));

const patch = (p: Partial<TeamsState>) => useTeams.setState(p);

export function refreshTeams(): void {
  const locked = pageVault().isLocked();
  const me = locked ? null : readPerson();
  const teams = me ? teamRows(readList(), me.id) : [];
  patch({ locked, teams, personName: me?.name, selectedId: keptSelection(teams, useTeams.getState().selectedId) });
}

export function selectTeam(id: string): void {
  patch({ selectedId: id });
}

// Whether a mailbox is known to make a first team on.
export function teamsMailboxKnown(): boolean {
  try {
    deviceSyncMailboxUrl();
    return true;
  } catch {
    return false;
  }
}

// Every change of the teams waits for the one before it: a run keeps a team's state across
// awaits, and two at once would store over each other.
let queue: Promise<unknown> = Promise.resolve();
function serial<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(work, work);
  queue = run.catch(() => {});
  return run;
}

// The busy flag, the error and notice, and the view after every action.
async function act(work: () => Promise<string | null | void>): Promise<void> {
  patch({ busy: true, error: null, notice: null });
  try {
    const notice = await work();
    if (notice) patch({ notice });
  } catch (e) {
    patch({ error: teamErrorText(e) });
  } finally {
    patch({ busy: false });
    refreshTeams();
  }
}

// ---- the sync run ----

function sessionOf(team: StoredTeam, me: Identity): SpaceSession {
  return new SpaceSession(structuredClone(team.state), me);
}

// One team: refresh, reconcile removals, run the engine, store. Gives the removal notice when
// this person is no longer in the team.
async function runTeam(id: string): Promise<string | null> {
  const { me, team } = needTeam(id);
  const session = sessionOf(team, me);
  // A failed run leaves the stored engine as it was.
  let engine = structuredClone(team.engine ?? newSyncState(team.state.epoch));
  try {
    const { epochChanged } = await session.refresh();
    if (epochChanged || engine.epoch !== session.state.epoch) engine = resetForEpoch(engine, session.state.epoch);
    if (await session.reconcileRevocations()) engine = resetForEpoch(engine, session.state.epoch);
    const adapter = new MemoryAdapter(teamValuesOnly(team.values), isTeamRecord);
    await syncRecords({
      client: session.client,
      keys: session.keys(),
      me: me.id,
      adapter,
      state: engine,
      hash: teamHashOf(secret(TEAM_SECRET.hashKey)),
      ...teamSyncHooks(session.state.spaceId, () => session.state.roster, me),
    });
    await putTeam(id, { state: session.state, engine, values: Object.fromEntries(adapter.values), lastSyncAt: Date.now() });
    return null;
  } catch (e) {
    if (e instanceof MailboxError && REMOVAL_CODES.has(e.code)) {
      await putTeam(id, null);
      return removedNotice(team.state.roster.name);
    }
    throw e;
  }
}

export function syncTeam(teamId: string): Promise<void> {
  return act(() => serial(() => runTeam(teamId)));
}

// ---- members ----

export function createTeamAction(teamName: string, personName: string): Promise<void> {
  return act(() =>
    serial(async () => {
      needUnlocked();
      const mailbox = deviceSyncMailboxUrl();
      const me = await ensurePerson(personName);
      const session = await SpaceSession.create(mailbox, "team", teamName.trim() || DEFAULT_TEAM_NAME, me);
      await putTeam(session.state.spaceId, { state: session.state, engine: newSyncState(session.state.epoch), values: {} });
      patch({ selectedId: session.state.spaceId });
    }),
  );
}

async function refreshedSession(teamId: string): Promise<{ me: Identity; team: StoredTeam; session: SpaceSession }> {
  const { me, team } = needTeam(teamId);
  const session = sessionOf(team, me);
  await session.refresh();
  return { me, team, session };
}

function storeState(teamId: string, session: SpaceSession, engine?: StoredTeam["engine"]): Promise<void> {
  const current = readList()[teamId];
  if (!current) return Promise.resolve();
  return putTeam(teamId, { ...current, state: session.state, ...(engine ? { engine } : {}) });
}

export function removeMemberAction(teamId: string, memberId: string): Promise<void> {
  return act(() =>
    serial(async () => {
      const gone = await runTeam(teamId);
      if (gone) return gone;
      const { session } = await refreshedSession(teamId);
      const roster = session.state.roster;
      if (session.myRole !== "owner") throw new Error(TEAM_TEXTS.removeOwnersOnly);
      const member = roster.members[memberId];
      if (!isActive(member)) throw new Error(TEAM_TEXTS.notMember);
      if (member.role === "owner" && activeOwners(roster).length <= 1) throw new Error(TEAM_TEXTS.lastOwnerRemove);
      await session.revoke(memberId);
      const engine = resetForEpoch(structuredClone(readList()[teamId].engine), session.state.epoch);
      await storeState(teamId, session, engine);
      return runTeam(teamId);
    }),
  );
}

export function setMemberRole(teamId: string, memberId: string, role: Role): Promise<void> {
  return act(() =>
    serial(async () => {
      const { session } = await refreshedSession(teamId);
      const roster = session.state.roster;
      if (session.myRole !== "owner") throw new Error(TEAM_TEXTS.rolesOwnersOnly);
      const member = roster.members[memberId];
      if (!isActive(member)) throw new Error(TEAM_TEXTS.notMember);
      if (member.role === "owner" && role !== "owner" && activeOwners(roster).length <= 1) throw new Error(TEAM_TEXTS.lastOwnerRole);
      await session.client.addPrincipal({ id: member.id, signPub: member.signPub, role });
      await session.setRole(memberId, role);
      await storeState(teamId, session);
    }),
  );
}

export function leaveTeamAction(teamId: string): Promise<void> {
  return act(() =>
    serial(async () => {
      let opened;
      try {
        opened = await refreshedSession(teamId);
      } catch (e) {
        // Already out of the team on the server: only this device still holds it.
        if (!(e instanceof MailboxError && REMOVAL_CODES.has(e.code))) throw e;
        return void (await putTeam(teamId, null));
      }
      const { me, session } = opened;
      const roster = session.state.roster;
      const others = Object.values(roster.members).filter((m) => isActive(m) && m.id !== me.id);
      const iAmLastOwner = session.myRole === "owner" && activeOwners(roster).length <= 1;
      if (iAmLastOwner && others.length > 0) throw new Error(TEAM_TEXTS.lastOwnerLeave);
      try {
        await session.revokeOnServer(me.id);
      } catch (e) {
        // Already gone from the team on the server: leaving here is all that is left.
        if (!(e instanceof MailboxError && REMOVAL_CODES.has(e.code))) throw e;
      }
      await putTeam(teamId, null);
    }),
  );
}

export function deleteTeamAction(teamId: string): Promise<void> {
  return act(() =>
    serial(async () => {
      const { session } = await refreshedSession(teamId);
      if (session.myRole !== "owner") throw new Error(TEAM_TEXTS.deleteOwnersOnly);
      await session.client.deleteSpace();
      await putTeam(teamId, null);
    }),
  );
}

// ---- invites ----

let invitingTeam: string | null = null;
let inviteRole: Role = "member";
let joiningMailbox = "";
let joinedTeam: string | null = null;

export const teamPairing = new PairingDriver({
  kind: "team",
  texts: TEAM_PAIRING_TEXTS,
  hostSession: async () => {
    const id = invitingTeam;
    if (!id) throw new Error(TEAM_TEXTS.notHere);
    const { session } = await refreshedSession(id);
    if (session.myRole !== "owner") throw new Error(TEAM_TEXTS.inviteOwnersOnly);
    return session;
  },
  hostRole: () => inviteRole,
  storeHost: async (session) => {
    if (invitingTeam) await serial(() => storeState(invitingTeam as string, session));
    refreshTeams();
  },
  guestMailbox: (fromLink) => resolveMailboxUrl("teams", [fromLink, joiningMailbox, syncSettings().mailboxUrl, DEFAULT_MAILBOX_URL]),
  storeGuest: async (_me, grant) => {
    const id = grant.space.spaceId;
    await serial(() => putTeam(id, { state: grant.space, engine: newSyncState(grant.space.epoch), values: {} }));
    joinedTeam = id;
    patch({ selectedId: id });
    refreshTeams();
  },
  afterGuest: () => {
    if (joinedTeam) void syncTeam(joinedTeam);
  },
});
teamPairing.subscribe((s) => patch({ pairing: s }));

export function startInvite(teamId: string): Promise<void> {
  invitingTeam = teamId;
  inviteRole = "member";
  patch({ error: null, notice: null });
  return teamPairing.startHost();
}

export function confirmInvite(match: boolean, role: Role = "member"): Promise<void> {
  inviteRole = role;
  return teamPairing.confirmHost(match).then(() => refreshTeams());
}

export async function joinTeamAction(text: string, personName: string, mailbox: string): Promise<void> {
  patch({ error: null, notice: null });
  let me: Identity;
  try {
    me = await ensurePerson(personName);
  } catch (e) {
    return void patch({ pairing: { role: "guest", step: "joining", error: teamErrorText(e) } });
  }
  joiningMailbox = mailbox;
  joinedTeam = null;
  refreshTeams();
  await teamPairing.startGuest(text, me);
}

export function confirmJoinTeam(match: boolean): void {
  teamPairing.confirmGuest(match);
}

export function cancelTeamPairing(): void {
  teamPairing.cancel();
}

// ---- shared items ----

type Changes = Record<string, unknown | null>;

// Every touched key must be this person's to write, checked against the held roster before
// anything changes here; then the values are stored and the team synced.
async function changeItems(teamId: string, build: (me: Identity, team: StoredTeam) => Changes): Promise<string | null> {
  const { me, team } = needTeam(teamId);
  const changes = build(me, team);
  for (const key of Object.keys(changes)) if (!mayWriteKey(team.state.roster, me.id, key)) throw new Error(TEAM_TEXTS.noRight);
  const values = { ...team.values };
  for (const [k, v] of Object.entries(changes)) {
    if (v === null || v === undefined) delete values[k];
    else values[k] = v;
  }
  await putTeam(teamId, { ...team, values });
  refreshTeams();
  return runTeam(teamId);
}

const myName = (me: Identity, team: StoredTeam) => team.state.roster.members[me.id]?.name || me.name;

function needCredential(team: StoredTeam, credentialId: string | undefined): void {
  if (credentialId && !team.values[recordKey("cred", credentialId)]) throw new Error("That team credential no longer exists.");
}

export function shareHost(teamId: string, hostId: string, credentialId?: string): Promise<void> {
  return act(() =>
    serial(() =>
      changeItems(teamId, (me, team) => {
        const host = useTerminalStore.getState().savedHosts.find((h) => h.id === hostId);
        if (!host) throw new Error("That host no longer exists.");
        needCredential(team, credentialId);
        return { [recordKey("host", itemIdOf(me.id, host.id))]: sharedHostValue(host, credentialId, myName(me, team)) };
      }),
    ),
  );
}

export function shareSnippet(teamId: string, snippetId: string): Promise<void> {
  return act(() =>
    serial(() =>
      changeItems(teamId, (me, team) => {
        const snippet = useTerminalStore.getState().snippets.find((s) => s.id === snippetId);
        if (!snippet) throw new Error("That snippet no longer exists.");
        return { [recordKey("snippet", itemIdOf(me.id, snippet.id))]: sharedSnippetValue(snippet, myName(me, team)) };
      }),
    ),
  );
}

export function saveTeamCredential(teamId: string, credential: CredentialInput): Promise<void> {
  return act(() =>
    serial(() =>
      changeItems(teamId, (me) => {
        const id = credential.id || itemIdOf(me.id, randomId(CREDENTIAL_ID_BYTES));
        return { [recordKey("cred", id)]: teamCredentialValue(credential, id) };
      }),
    ),
  );
}

export function setTeamHostCredential(teamId: string, itemId: string, credentialId?: string): Promise<void> {
  return act(() =>
    serial(() =>
      changeItems(teamId, (_me, team) => {
        const key = recordKey("host", itemId);
        if (!team.values[key]) throw new Error("That shared host no longer exists.");
        needCredential(team, credentialId);
        const next: SharedHost = readSharedHost(team.values[key]);
        if (credentialId) next.credentialId = credentialId;
        else delete next.credentialId;
        return { [key]: next };
      }),
    ),
  );
}

export function removeShared(teamId: string, key: string): Promise<void> {
  return act(() => serial(() => changeItems(teamId, () => ({ [key]: null }))));
}

// ---- using items ----

function sharedItem(teamId: string, key: string): unknown {
  const { team } = needTeam(teamId);
  const v = team.values[key];
  if (!v) throw new Error("That shared item is no longer in the team.");
  return v;
}

// The team credential rides on this one session's host: nothing of it is saved.
export function connectTeamHost(teamId: string, itemId: string): Promise<void> {
  return act(async () => {
    const host = readSharedHost(sharedItem(teamId, recordKey("host", itemId)));
    const cred = host.credentialId ? (readList()[teamId].values[recordKey("cred", host.credentialId)] as TeamCredential | undefined) : undefined;
    const sessionHost = normalizeIncomingHost(teamSessionHost(itemId, host, cred) as SavedHost);
    useTerminalStore.getState().createSession(sessionHost);
  });
}

export function copyHostToMine(teamId: string, itemId: string): Promise<void> {
  return act(async () => {
    const host = readSharedHost(sharedItem(teamId, recordKey("host", itemId)));
    const copy = normalizeIncomingHost({ id: "", ...hostCopyOf(host) } as SavedHost);
    const { id: _drop, ...fields } = copy;
    await useTerminalStore.getState().addHost(fields);
    return copiedHostNotice(host.name);
  });
}

export function copySnippetToMine(teamId: string, itemId: string): Promise<void> {
  return act(async () => {
    const snippet = readSharedSnippet(sharedItem(teamId, recordKey("snippet", itemId)));
    useTerminalStore.getState().addSnippet(snippetCopyOf(snippet) as never);
    return copiedSnippetNotice(snippet.title);
  });
}

export function clearTeamMessages(): void {
  patch({ error: null, notice: null });
}

// ---- the background ----

let pass: Promise<void> | null = null;

// All teams, one after another; a team's failure is shown and the next one still syncs.
export function syncAllTeams(): Promise<void> {
  if (pass) return pass;
  pass = (async () => {
    if (!isServiceOn("teams") || pageVault().isLocked()) return;
    for (const id of Object.keys(readList())) {
      // Left or deleted while the pass went.
      if (!readList()[id]) continue;
      try {
        const notice = await serial(() => runTeam(id));
        if (notice) patch({ notice });
      } catch (e) {
        patch({ error: teamErrorText(e) });
      }
      refreshTeams();
    }
  })().finally(() => (pass = null));
  return pass;
}

export function startTeamsBackground(): () => void {
  refreshTeams();
  const stopState = pageVault().subscribe(() => refreshTeams());
  const stopChanges = pageVault().subscribeChanges(() => refreshTeams());
  const first = setTimeout(() => void syncAllTeams(), FIRST_PASS_MS);
  const every = setInterval(() => void syncAllTeams(), PASS_EVERY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
    stopState();
    stopChanges();
    cancelTeamPairing();
  };
}
