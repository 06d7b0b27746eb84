// The saved hosts of the store. Secrets never sit in the list: a new or edited host's secrets
// go to the vault, and secrets found on stored hosts wait (as pending credentials, written
// back only to the copy they came from) until the vault is unlocked and takes them.
import { normaliseGroupName, normaliseHostGroup, type SavedHost } from "../model/normalise";
import { cleanSshAdvanced } from "../model/sshAdvanced";
import { hostGroupNames, moveGroup, orderedGroupNames } from "../model/groups";
import { mergeSyncedHost, normalizeIncomingHost } from "../model/incoming";
import { forgetLegacySecrets, hasLegacySecrets, legacySecretsFor, splitLegacySecrets } from "../../state/store/legacySecrets";
import { stripSecrets, LEGACY_SECRET_FIELDS } from "../../state/model/secrets";
import { LEGACY_BACKUP_KEY, persistence } from "../../state/store/persistence";
import * as vault from "../../vault/store/vault";
import type { Slice, StoreGet, StoreSet } from "../../terminal/store/types";

export type HostPlace = { beforeId: string } | { afterId: string } | { group: string };

export const SAMPLE_HOST_IDS: readonly string[] = [
  "host-local",
  "host-prod-web",
  "host-staging-wp",
  "host-docker-swarm",
  "host-db-primary",
];

// Stored hosts as the store keeps them: samples dropped, groups normalised, secrets taken out.
export function loadHosts(stored: unknown, source: "local" | "file" = "local"): SavedHost[] {
  if (!Array.isArray(stored)) return [];
  const real = stored.filter(
    (h): h is SavedHost => typeof h === "object" && h !== null && typeof h.id === "string" && !SAMPLE_HOST_IDS.includes(h.id),
  );
  return (splitLegacySecrets(real, source) as SavedHost[]).map(normaliseHostGroup);
}

export interface HostsSlice {
  savedHosts: SavedHost[];
  addHost: (host: Omit<SavedHost, "id"> & { id?: string }) => Promise<SavedHost>;
  updateHost: (id: string, changes: Partial<SavedHost>) => Promise<void>;
  deleteHost: (id: string) => Promise<void>;
  renameHostGroup: (oldName: string, newName: string) => void;
  moveHost: (id: string, place: HostPlace) => void;
  // Moves a group before or after another in the shown order, which becomes the stored one.
  moveHostGroup: (moved: string, target: string, where: "before" | "after") => void;
  replaceSavedHosts: (list: unknown[]) => void;
  applySyncedState: (state: { savedHosts?: unknown[]; snippets?: unknown[] }) => void;
  moveCredentialsIntoVault: () => Promise<void>;
}

const ID_RANDOM_CHARS = 6;

export function newHostId(now = Date.now(), random = Math.random): string {
  let tail = "";
  while (tail.length < ID_RANDOM_CHARS) tail += random().toString(36).slice(2);
  return "host-" + now + "-" + tail.slice(0, ID_RANDOM_CHARS);
}

type Secrets = vault.HostCredentialsPatch;

function secretsIn(h: Partial<SavedHost>, presentOnly: boolean): Secrets | null {
  const out: Secrets = {};
  for (const f of LEGACY_SECRET_FIELDS) {
    if (!(f in h)) continue;
    const v = h[f];
    if (presentOnly && (typeof v !== "string" || v === "")) continue;
    out[f] = typeof v === "string" ? v : null;
  }
  return Object.keys(out).length > 0 ? out : null;
}

// A host as the list keeps it: its group normalised, members set to undefined gone, the
// advanced options cleaned.
function storedForm(host: SavedHost): SavedHost {
  const out = normaliseHostGroup(host);
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  if ("sshAdvanced" in out) {
    const adv = cleanSshAdvanced(out.sshAdvanced);
    if (adv) out.sshAdvanced = adv;
    else delete out.sshAdvanced;
  }
  return out;
}

function writeHosts(list: SavedHost[]): void {
  persistence.update({ savedHosts: list });
}

function setHosts(set: StoreSet, list: SavedHost[]): void {
  set({ savedHosts: list });
  writeHosts(list);
}

// Hosts from outside (an import, a sync): no secrets, groups normalised.
function cleanHosts(list: unknown[]): SavedHost[] {
  return list
    .filter((h): h is SavedHost => typeof h === "object" && h !== null && typeof (h as SavedHost).id === "string")
    .map((h) => normaliseHostGroup(stripSecrets(h)));
}

let movingTail: Promise<void> = Promise.resolve();

async function moveIntoVault(get: StoreGet): Promise<void> {
  if (!vault.hasVault() || vault.isLocked() || !hasLegacySecrets()) return;
  let moved = false;
  for (const host of get().savedHosts) {
    const pending = legacySecretsFor(host.id);
    if (!pending) continue;
    try {
      const held = vault.getHostCredentials(host.id);
      if (!held) return;
      const patch: Secrets = {};
      for (const f of LEGACY_SECRET_FIELDS) if (pending[f] && !held[f]) patch[f] = pending[f];
      if (Object.keys(patch).length > 0) await vault.saveHostCredentials(host.id, patch);
      forgetLegacySecrets(host.id);
      moved = true;
    } catch (e) {
      console.warn("Could not move saved credentials into the vault", e);
      return;
    }
  }
  if (!moved) return;
  writeHosts(get().savedHosts);
  try {
    localStorage.removeItem(LEGACY_BACKUP_KEY);
  } catch {
    // Storage that cannot be written keeps its old copy; its secrets are stripped on reading.
  }
}

export const createHostsSlice: Slice<HostsSlice> = (set, get) => {
  vault.subscribeVault(() => {
    if (!vault.isLocked()) void get().moveCredentialsIntoVault();
  });
  return {
    savedHosts: [],

    addHost: async (host) => {
      const id = newHostId();
      const secrets = secretsIn(host, true);
      if (secrets) await vault.saveHostCredentials(id, secrets);
      const stored = storedForm(stripSecrets({ ...host, id } as SavedHost));
      setHosts(set, [...get().savedHosts, stored]);
      return stored;
    },

    updateHost: async (id, changes) => {
      const secrets = secretsIn(changes, false);
      if (secrets) {
        // Pending secrets the edit does not replace go along, so leaving the pending map loses none.
        const pending = legacySecretsFor(id) ?? {};
        const held = vault.getHostCredentials(id) ?? {};
        const carried: Secrets = {};
        for (const f of LEGACY_SECRET_FIELDS) if (pending[f] && !held[f] && !(f in secrets)) carried[f] = pending[f];
        await vault.saveHostCredentials(id, { ...carried, ...secrets });
        forgetLegacySecrets(id);
      }
      const rest = stripSecrets({ ...changes }) as Partial<SavedHost>;
      delete rest.id;
      const list = get().savedHosts.map((h) => (h.id === id ? storedForm({ ...h, ...rest, id }) : h));
      setHosts(set, list);
    },

    deleteHost: async (id) => {
      forgetLegacySecrets(id);
      try {
        await vault.deleteHostCredentials(id);
      } catch (e) {
        console.warn("Could not delete host credentials", e);
      }
      setHosts(set, get().savedHosts.filter((h) => h.id !== id));
    },

    renameHostGroup: (oldName, newName) => {
      const from = normaliseGroupName(oldName);
      const to = normaliseGroupName(newName);
      if (from === undefined || from === to) return;
      const list = get().savedHosts.map((h) => {
        if (normaliseGroupName(h.group) !== from) return h;
        const next = { ...h };
        if (to === undefined) delete next.group;
        else next.group = to;
        return next;
      });
      setHosts(set, list);
      const order = get().settings.hostGroupOrder;
      if (to !== undefined && Array.isArray(order) && order.includes(from))
        get().updateSettings({ hostGroupOrder: order.map((g) => (g === from ? to : g)) });
    },

    moveHost: (id, place) => {
      const list = get().savedHosts;
      const moved = list.find((h) => h.id === id);
      if (!moved) return;
      const rest = list.filter((h) => h.id !== id);
      let at: number;
      let group: string | undefined;
      if ("group" in place) {
        group = normaliseGroupName(place.group);
        const last = rest.findLastIndex((h) => normaliseGroupName(h.group) === group);
        at = last === -1 ? rest.length : last + 1;
      } else {
        const otherId = "beforeId" in place ? place.beforeId : place.afterId;
        if (otherId === id) return;
        const i = rest.findIndex((h) => h.id === otherId);
        if (i === -1) return;
        group = normaliseGroupName(rest[i].group);
        at = "beforeId" in place ? i : i + 1;
      }
      const next = { ...moved };
      if (group === undefined) delete next.group;
      else next.group = group;
      const out = [...rest.slice(0, at), next, ...rest.slice(at)];
      const unchanged = out.every((h, i) => h.id === list[i].id && h.group === list[i].group);
      if (unchanged) return;
      setHosts(set, out);
    },

    moveHostGroup: (moved, target, where) => {
      const shown = orderedGroupNames(hostGroupNames(get().savedHosts), get().settings.hostGroupOrder);
      const next = moveGroup(shown, moved, target, where);
      if (next) get().updateSettings({ hostGroupOrder: next });
    },

    replaceSavedHosts: (list) => setHosts(set, cleanHosts(list)),

    applySyncedState: (state) => {
      if (Array.isArray(state.savedHosts)) {
        const local = new Map(get().savedHosts.map((h) => [h.id, h]));
        setHosts(
          set,
          cleanHosts(state.savedHosts).map((h) => normalizeIncomingHost(mergeSyncedHost(h, local.get(h.id)))),
        );
      }
      if (Array.isArray(state.snippets)) get().replaceSnippets(state.snippets as never);
    },

    moveCredentialsIntoVault: () => {
      // One pass at a time; a pass asked for meanwhile runs after it.
      const run = movingTail.then(() => moveIntoVault(get));
      movingTail = run.catch(() => {});
      return run;
    },
  };
};

// Hosts of a loaded state as the store keeps them.
export const hostsFromState = loadHosts;
