// Plain-text host secrets left by older versions. They are kept out of every record the page
// holds and written back only to the copy they were found in, until the vault takes them.
import { LEGACY_SECRET_FIELDS, stripSecrets, type LegacySecretField } from "../model/secrets";

export type SecretSource = "local" | "file" | "backup";
type Secrets = Partial<Record<LegacySecretField, string>>;

const table: Record<SecretSource, Map<string, Secrets>> = {
  local: new Map(),
  file: new Map(),
  backup: new Map(),
};

type HostLike = Record<string, unknown> & { id?: unknown };

// Records the secrets of the hosts found in `source` and returns the hosts without them.
export function splitLegacySecrets(hosts: unknown, source: SecretSource): unknown {
  if (!Array.isArray(hosts)) return hosts;
  return hosts.map((host) => {
    if (typeof host !== "object" || host === null) return host;
    const h = host as HostLike;
    const found: Secrets = {};
    for (const f of LEGACY_SECRET_FIELDS) {
      const v = h[f];
      if (typeof v === "string" && v !== "") found[f] = v;
    }
    if (typeof h.id === "string" && Object.keys(found).length > 0) {
      table[source].set(h.id, { ...table[source].get(h.id), ...found });
    }
    return stripSecrets(h);
  });
}

// The hosts as they are written to `source`: the secrets found there added back.
export function withLegacySecrets(hosts: unknown, source: Exclude<SecretSource, "backup">): unknown {
  const known = table[source];
  if (!Array.isArray(hosts) || known.size === 0) return hosts;
  return hosts.map((host) => {
    if (typeof host !== "object" || host === null) return host;
    const h = host as HostLike;
    const secrets = typeof h.id === "string" ? known.get(h.id) : undefined;
    return secrets ? { ...h, ...secrets } : h;
  });
}

export function legacySecretsFor(hostId: string): Secrets | undefined {
  const merged = { ...table.backup.get(hostId), ...table.file.get(hostId), ...table.local.get(hostId) };
  return Object.keys(merged).length > 0 ? merged : undefined;
}

// After a host is edited, deleted or its secrets moved into the vault.
export function forgetLegacySecrets(hostId: string): void {
  for (const m of Object.values(table)) m.delete(hostId);
}

export function hasLegacySecrets(): boolean {
  return Object.values(table).some((m) => m.size > 0);
}

export function resetLegacySecretsForTests(): void {
  for (const m of Object.values(table)) m.clear();
}
