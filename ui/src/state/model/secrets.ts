// The host fields that hold plain-text secrets in records of older versions, and a host
// record without them.
export const LEGACY_SECRET_FIELDS = ["password", "privateKey", "privateKeyPassphrase"] as const;
export type LegacySecretField = (typeof LEGACY_SECRET_FIELDS)[number];

export function stripSecrets<T>(host: T): T {
  if (typeof host !== "object" || host === null) return host;
  const copy = { ...(host as Record<string, unknown>) };
  for (const f of LEGACY_SECRET_FIELDS) delete copy[f];
  return copy as T;
}
