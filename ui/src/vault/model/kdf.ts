// The vault's key settings and key derivation: Argon2id for every new key, PBKDF2-SHA-256 read
// only for older vaults. Settings outside the accepted ranges are refused, so an edited header
// can neither weaken a key nor make the page allocate without bound.
import { argon2id } from "./argon2";

export type KdfSettings = { name: "argon2id"; m: number; t: number; p: number } | { name: "pbkdf2"; iterations: number };

export const DEFAULT_KDF: KdfSettings = { name: "argon2id", m: 65_536, t: 3, p: 1 };
export const KDF_LIMITS = {
  m: [19_456, 262_144],
  t: [2, 8],
  p: [1, 4],
  iterations: [100_000, 10_000_000],
} as const;
export const LEGACY_PBKDF2_ITERATIONS = 100_000;
export const MIN_SALT_BYTES = 16;
export const UNSUPPORTED_KDF = "Unsupported key settings.";

function within(v: unknown, [lo, hi]: readonly [number, number]): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi;
}

export function acceptedKdf(s: unknown): s is KdfSettings {
  if (typeof s !== "object" || s === null) return false;
  const k = s as Record<string, unknown>;
  if (k.name === "argon2id") return within(k.m, KDF_LIMITS.m) && within(k.t, KDF_LIMITS.t) && within(k.p, KDF_LIMITS.p);
  if (k.name === "pbkdf2") return within(k.iterations, KDF_LIMITS.iterations);
  return false;
}

// The settings an encrypted header names: its `kdf`, or PBKDF2 with its iterations for older
// headers. Null when they are not accepted.
export function kdfOfHeader(meta: Record<string, unknown>): KdfSettings | null {
  if ("kdf" in meta && meta.kdf !== undefined) return acceptedKdf(meta.kdf) ? { ...meta.kdf } : null;
  const pbkdf2 = { name: "pbkdf2" as const, iterations: meta.iterations ?? LEGACY_PBKDF2_ITERATIONS };
  return acceptedKdf(pbkdf2) ? pbkdf2 : null;
}

// Weaker than the settings of new keys (the default unless a test says otherwise): not
// Argon2id, or less memory, or fewer passes.
export function weakerThan(s: KdfSettings, target: KdfSettings = DEFAULT_KDF): boolean {
  if (target.name !== "argon2id") return false;
  return s.name !== "argon2id" || s.m < target.m || s.t < target.t;
}

const AES: AesKeyAlgorithm = { name: "AES-GCM", length: 256 };

export async function importAesKey(raw: Uint8Array): Promise<CryptoKey> {
  try {
    return await crypto.subtle.importKey("raw", raw as BufferSource, AES, false, ["encrypt", "decrypt"]);
  } finally {
    raw.fill(0);
  }
}

// A non-extractable AES-256-GCM key from the password.
export async function deriveVaultKey(password: string, salt: Uint8Array, settings: KdfSettings): Promise<CryptoKey> {
  if (!acceptedKdf(settings)) throw new Error(UNSUPPORTED_KDF);
  if (settings.name === "pbkdf2") {
    const base = await crypto.subtle.importKey("raw", new TextEncoder().encode(password), "PBKDF2", false, ["deriveKey"]);
    return crypto.subtle.deriveKey(
      { name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations: settings.iterations },
      base,
      AES,
      false,
      ["encrypt", "decrypt"],
    );
  }
  if (salt.length < MIN_SALT_BYTES) throw new Error(UNSUPPORTED_KDF);
  const bytes = new TextEncoder().encode(password.normalize("NFKC"));
  let raw: Uint8Array | null = null;
  try {
    raw = await argon2id({ password: bytes, salt, memoryKiB: settings.m, passes: settings.t, lanes: settings.p });
    return await importAesKey(raw);
  } finally {
    raw?.fill(0);
    bytes.fill(0);
  }
}
