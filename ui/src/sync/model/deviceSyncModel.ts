// Device sync's rules over plain data: which record keys sync and in which category, the settings
// groups, the keyed value hash and the data signature, the default device name, the texts of
// failures, conflicts, the missing-data prompt, restores and last-seen times.
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { MailboxError, canonicalJson, toBase64url, utf8 } from "./mailboxClient";
import type { HeldGroup } from "./syncEngine";

export const DEVICE_SYNC_RECORD = "quenvel_device_sync_v1";

export type SyncCategory = "hosts" | "snippets" | "settings" | "vault";

export const SETTINGS_GROUPS: Readonly<Record<string, readonly string[]>> = {
  connection: ["autoReconnectEnabled", "reconnectIntervalSec", "reconnectWindowMin", "maxReconnectAttempts"],
  shortcuts: ["shortcuts"],
  highlights: ["highlights"],
  aiGuard: ["aiGuard"],
  smartInput: ["smartInput"],
  sshAdvanced: ["sshAdvanced"],
  terminalAppearance: ["terminalAppearance"],
  terminalProfiles: ["terminalProfiles", "groupTerminalProfiles"],
  terminalOptions: ["terminalOptions"],
};

const PREFIXES: [string, SyncCategory][] = [
  ["host:", "hosts"],
  ["snippet:", "snippets"],
  ["setting:", "settings"],
  ["vault-item:", "vault"],
  ["vault-host:", "vault"],
  ["vault-apikey:", "vault"],
];

// Team items are the teams' own and never travel with device sync.
export function categoryOf(key: string): SyncCategory | null {
  if (key.startsWith("vault-item:team-")) return null;
  return PREFIXES.find(([p]) => key.startsWith(p))?.[1] ?? null;
}

// The deletion guard counts a host's saved credentials with the hosts: while a lost host list is
// held, its passwords must not be deleted everywhere either.
export function guardCategoryOf(key: string): string | null {
  return key.startsWith("vault-host:") ? "hosts" : categoryOf(key);
}

// Held groups as the user reads them: each key under its own category.
export function heldByCategory(held: HeldGroup[]): HeldGroup[] {
  const out = new Map<string, HeldGroup>();
  for (const g of held) {
    for (const k of g.keys) {
      const c = categoryOf(k) ?? g.category;
      const group = out.get(c) ?? { ...g, category: c, keys: [] };
      group.keys.push(k);
      out.set(c, group);
    }
  }
  return [...out.values()];
}

function hashText(hashKey: Uint8Array, text: string): string {
  return toBase64url(hmac(sha256, hashKey, utf8(text)).subarray(0, 18));
}

export function valueHash(hashKey: Uint8Array, value: unknown): string {
  return hashText(hashKey, canonicalJson(value));
}

// Moves whenever any collected record changes; equal data gives equal text on every run.
export function dataSignature(hashKey: Uint8Array, values: Record<string, unknown>): string {
  return signatureOfHashes(hashKey, Object.entries(values).map(([k, v]) => [k, valueHash(hashKey, v)]));
}

// The same signature from each record's key and value hash.
export function signatureOfHashes(hashKey: Uint8Array, hashes: [string, string][]): string {
  return hashText(hashKey, hashes.map(([k, h]) => `${k}=${h}`).sort().join("\n"));
}

export function defaultDeviceName(userAgent: string): string {
  if (userAgent.includes("Android")) return "Android phone";
  if (userAgent.includes("iPhone") || userAgent.includes("iPad")) return "iPhone";
  if (userAgent.includes("Mac OS X") || userAgent.includes("Macintosh")) return "Mac";
  if (userAgent.includes("Windows")) return "Windows PC";
  if (userAgent.includes("Linux")) return "Linux PC";
  return "This device";
}

export const REMOVED_TEXT = "This device was removed from sync on another device. Its data stays here.";
export const REMOVAL_CODES: ReadonlySet<string> = new Set(["revoked", "no_key", "unknown_principal", "unknown_space"]);

const CODE_TEXTS: Record<string, string> = {
  network: "Could not reach the mailbox. Check the address and your connection.",
  clock: "This computer's clock is off by more than 5 minutes. Correct it and try again.",
  no_signatures: "The mailbox server cannot check signatures. See the mailbox setup help.",
  rate_limited: "The mailbox is busy. Try again in a minute.",
};

export function syncErrorText(e: unknown): string {
  if (e instanceof MailboxError && CODE_TEXTS[e.code]) return CODE_TEXTS[e.code];
  return e instanceof Error ? e.message : String(e);
}

const text = (v: unknown, member: string): string | undefined => {
  const x = v && typeof v === "object" ? (v as Record<string, unknown>)[member] : undefined;
  return typeof x === "string" && x.trim() ? x : undefined;
};

// The label of a conflict; every synced category has one, so no lost edit goes untold.
export function conflictLabel(key: string, value: unknown, hostName?: string): string {
  const rest = key.slice(key.indexOf(":") + 1);
  if (key.startsWith("vault-item:")) return text(value, "name") ? `Vault item “${text(value, "name")}”` : "A vault item";
  if (key.startsWith("vault-host:")) return hostName ? `Saved credentials of ${hostName}` : "Saved host credentials";
  if (key.startsWith("vault-apikey:")) return `API key ${rest}`;
  if (key.startsWith("host:")) return text(value, "name") ? `Host ${text(value, "name")}` : "A host";
  if (key.startsWith("snippet:")) return text(value, "title") ? `Snippet ${text(value, "title")}` : "A snippet";
  return `Settings: ${rest}`;
}

const NOUNS: Record<SyncCategory, [string, string]> = {
  hosts: ["host", "hosts"],
  snippets: ["snippet", "snippets"],
  vault: ["vault entry", "vault entries"],
  settings: ["settings group", "settings groups"],
};

function counts(entries: [string, number][]): string[] {
  return entries.filter(([, n]) => n > 0).map(([c, n]) => `${n} ${NOUNS[c as SyncCategory]?.[n === 1 ? 0 : 1] ?? c}`);
}

export interface MissingDataPrompt {
  title: string;
  message: string;
  confirmTitle: string;
  confirmMessage: string;
}

export function missingDataPrompt(held: HeldGroup[]): MissingDataPrompt {
  const what = counts(held.map((g) => [g.category, g.keys.length])).join(" and ");
  const one = held.length === 1 && held[0].keys.length === 1;
  const [is, it] = one ? ["is", "it"] : ["are", "them"];
  return {
    title: "Missing on this device",
    message: [what, is, "missing on this device. Restore", it, "from your synced devices, or delete", it, "everywhere? Until you choose, nothing is deleted on your other devices."].join(" "),
    confirmTitle: "Delete everywhere?",
    confirmMessage: `${what} will be deleted on all your synced devices.`,
  };
}

export function describeRestore(added: Partial<Record<SyncCategory, number>>): string {
  const what = counts(Object.entries(added) as [string, number][]).join(", ");
  return what ? `Added ${what} from your synced devices.` : "Nothing was missing: everything in sync is already on this computer.";
}

export function relativeTime(at: number | undefined, now: number): string {
  if (!at) return "never";
  const s = (now - at) / 1000;
  if (s < 45) return "just now";
  if (s < 3600) return `${Math.max(1, Math.floor(s / 60))} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return new Date(at).toLocaleDateString("en-US", { month: "short", day: "numeric" });
}
