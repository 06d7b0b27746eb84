// Servers imported from cloud providers: the provider table, the link an imported host keeps to
// its server, the settings of the import, provider credentials in the vault, and the reconciliation
// of a new listing with the hosts imported earlier. Pure: the vault and the settings are passed in.
import type { SavedHost } from "../../hosts/model/normalise";

export type CloudProviderId = "aws" | "digitalocean" | "hetzner" | "linode" | "vultr";

export interface CloudProvider {
  id: CloudProviderId;
  name: string;
  auth: "aws" | "token";
  tokenHint: string;
  defaultUser: string;
}

export const cloudProviders: readonly CloudProvider[] = [
  { id: "aws", name: "AWS EC2", auth: "aws", tokenHint: "IAM user or role with ec2:DescribeInstances and ec2:DescribeRegions", defaultUser: "ec2-user" },
  { id: "digitalocean", name: "DigitalOcean", auth: "token", tokenHint: "API > Tokens, read scope", defaultUser: "root" },
  { id: "hetzner", name: "Hetzner Cloud", auth: "token", tokenHint: "Project > Security > API tokens, read", defaultUser: "root" },
  { id: "linode", name: "Linode", auth: "token", tokenHint: "Profile > API tokens, Linodes read only", defaultUser: "root" },
  { id: "vultr", name: "Vultr", auth: "token", tokenHint: "Account > API, allow this computer's IP", defaultUser: "root" },
];

export function cloudProvider(id: string): CloudProvider | undefined {
  return cloudProviders.find((p) => p.id === id);
}

export interface CloudHostLink {
  provider: string;
  instanceId: string;
  region?: string;
  missingSince?: number;
}

export type AddressMode = "public" | "private";

export interface HostDiscoverySettings {
  awsRegions?: string[];
  usernames?: Record<string, string>;
  address?: AddressMode;
}

// The values in use, with the defaults for what was never written.
export function discoveryDefaults(s: HostDiscoverySettings | undefined): Required<HostDiscoverySettings> {
  return { awsRegions: s?.awsRegions ?? [], usernames: s?.usernames ?? {}, address: s?.address === "private" ? "private" : "public" };
}

// A write replaces the whole object: the current one with one key changed.
export function withDiscoveryKey<K extends keyof HostDiscoverySettings>(
  current: HostDiscoverySettings | undefined,
  key: K,
  value: HostDiscoverySettings[K],
): HostDiscoverySettings {
  return { ...(current ?? {}), [key]: value };
}

export function usernameFor(s: HostDiscoverySettings | undefined, provider: CloudProviderId): string {
  return s?.usernames?.[provider] ?? cloudProvider(provider)?.defaultUser ?? "root";
}

// One listed server, as the core's cloud_list_instances gives it.
export interface CloudInstance {
  id: string;
  name: string;
  region: string;
  state: string;
  publicIpv4: string | null;
  privateIpv4: string | null;
  publicIpv6: string | null;
  dnsName: string | null;
  tags: string[];
  platform: string | null;
}

export interface CloudListing {
  instances: CloudInstance[];
  warnings: string[];
}

export interface CloudCredentials {
  token?: string;
  accessKeyId?: string;
  secretAccessKey?: string;
  sessionToken?: string;
}

// What the credential functions need of the vault.
export interface ApiKeyVault {
  isLocked(): boolean;
  getApiKey(name: string): string | undefined;
  // Throws the vault's locked error while it is locked; an empty value deletes the entry.
  setApiKey(name: string, value: string): Promise<void>;
}

export function cloudCredentialKey(provider: string): string {
  return "cloud-" + provider;
}

export function loadCloudCredentials(vault: ApiKeyVault, provider: CloudProviderId): CloudCredentials | undefined {
  if (vault.isLocked()) return undefined;
  const text = vault.getApiKey(cloudCredentialKey(provider));
  if (!text) return undefined;
  if (cloudProvider(provider)?.auth !== "aws") return { token: text };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null) return undefined;
  const o = parsed as Record<string, unknown>;
  if (typeof o.accessKeyId !== "string" || typeof o.secretAccessKey !== "string") return undefined;
  const out: CloudCredentials = { accessKeyId: o.accessKeyId, secretAccessKey: o.secretAccessKey };
  if (typeof o.sessionToken === "string") out.sessionToken = o.sessionToken;
  return out;
}

export function saveCloudCredentials(vault: ApiKeyVault, provider: CloudProviderId, credentials: CloudCredentials | undefined): Promise<void> {
  const name = cloudCredentialKey(provider);
  if (!credentials) return vault.setApiKey(name, "");
  if (cloudProvider(provider)?.auth !== "aws") return vault.setApiKey(name, (credentials.token ?? "").trim());
  const entry: Record<string, string> = {
    accessKeyId: (credentials.accessKeyId ?? "").trim(),
    secretAccessKey: (credentials.secretAccessKey ?? "").trim(),
  };
  const token = (credentials.sessionToken ?? "").trim();
  if (token) entry.sessionToken = token;
  return vault.setApiKey(name, JSON.stringify(entry));
}

function present(v: string | null | undefined): v is string {
  return typeof v === "string" && v !== "";
}

export function instanceAddress(i: CloudInstance, mode: string): string | undefined {
  const publicAddress = [i.publicIpv4, i.publicIpv6, i.dnsName].find(present);
  const privateAddress = present(i.privateIpv4) ? i.privateIpv4 : undefined;
  if (mode === "private") return privateAddress ?? publicAddress;
  return publicAddress ?? privateAddress;
}

export interface ImportChoices {
  group: string;
  username: string;
  address: string;
}

const MAX_PLAIN_TAGS = 5;

export function hostFromInstance(i: CloudInstance, provider: CloudProviderId, choices: ImportChoices): Omit<SavedHost, "id"> | undefined {
  const address = instanceAddress(i, choices.address);
  if (!address) return undefined;
  const group = choices.group.trim();
  const plain = i.tags.filter((t) => !t.includes("=")).slice(0, MAX_PLAIN_TAGS);
  const cloud: CloudHostLink = { provider, instanceId: i.id };
  if (i.region) cloud.region = i.region;
  const host: Omit<SavedHost, "id"> = {
    name: i.name || i.id,
    host: address,
    port: 22,
    username: choices.username.trim() || (cloudProvider(provider)?.defaultUser ?? "root"),
    authType: "agent",
    defaultDirectory: "~",
    tags: [...new Set([provider, ...plain])],
    autoReconnect: true,
    reconnectIntervalSec: 5,
    maxReconnectAttempts: 5,
    cloud,
  };
  if (group) host.group = group;
  return host;
}

export function failedRegions(warnings: readonly string[]): string[] {
  const out: string[] = [];
  for (const w of warnings) {
    const colon = w.indexOf(":");
    const region = (colon < 0 ? w : w.slice(0, colon)).trim();
    if (region && /^[a-z0-9-]+$/.test(region)) out.push(region);
  }
  return out;
}

export function cloudLinkOf(host: SavedHost): CloudHostLink | undefined {
  const c = host.cloud as Partial<CloudHostLink> | undefined;
  if (!c || typeof c !== "object" || typeof c.provider !== "string" || typeof c.instanceId !== "string") return undefined;
  return c as CloudHostLink;
}

export interface CloudHostChange {
  kind: "address" | "missing" | "back";
  host: SavedHost;
  instance?: CloudInstance;
  to?: string;
}

export interface Reconciled {
  changes: CloudHostChange[];
  newInstances: CloudInstance[];
  unchanged: number;
}

export function reconcileCloudHosts(
  hosts: readonly SavedHost[],
  provider: CloudProviderId,
  listing: CloudListing,
  options: { address: string; regions?: readonly string[] },
): Reconciled {
  const failed = failedRegions(listing.warnings);
  const typed = options.regions ?? [];
  const covered = (region: string | undefined): boolean => {
    if (!region) return failed.length === 0;
    if (failed.some((f) => region.startsWith(f))) return false;
    return typed.length === 0 || typed.some((t) => region.startsWith(t));
  };
  const byId = new Map(listing.instances.map((i) => [i.id, i] as const));
  const known = new Set<string>();
  const changes: CloudHostChange[] = [];
  let unchanged = 0;
  for (const host of hosts) {
    const link = cloudLinkOf(host);
    if (!link || link.provider !== provider) continue;
    known.add(link.instanceId);
    const instance = byId.get(link.instanceId);
    if (!instance) {
      if (covered(link.region)) changes.push({ kind: "missing", host });
      else unchanged++;
      continue;
    }
    const address = instanceAddress(instance, options.address);
    const moved = address !== undefined && address !== host.host;
    if (typeof link.missingSince === "number") changes.push({ kind: "back", host, instance, ...(moved ? { to: address } : {}) });
    else if (moved) changes.push({ kind: "address", host, instance, to: address });
    else unchanged++;
  }
  return { changes, newInstances: listing.instances.filter((i) => !known.has(i.id)), unchanged };
}

// The AWS region text as typed: split at runs of white space or commas.
export function regionsOfText(text: string): string[] {
  return text.split(/[\s,]+/).filter((r) => r !== "");
}
