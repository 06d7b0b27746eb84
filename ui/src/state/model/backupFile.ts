// The encrypted backup file: a readable header that names the key derivation and the cipher,
// and the whole backup sealed with AES-256-GCM under a key from the backup password. The header
// is the cipher's associated data, so a changed header makes the file unreadable; settings
// outside the vault's accepted ranges are refused before any key is derived.
import { acceptedKdf, DEFAULT_KDF, deriveVaultKey, MIN_SALT_BYTES, type KdfSettings } from "../../vault/model/kdf";
import { fromBase64, randomBytes, toBase64 } from "../../vault/model/cipher";

export const BACKUP_FORMAT = "quenvel-backup";
export const BACKUP_VERSION = 2;
export const BACKUP_APP = "quenvel";
export const SALT_BYTES = 16;
export const IV_BYTES = 12;

export const NOT_A_BACKUP = "This isn't a Quenvel backup file.";
export const NEWER_BACKUP = "This backup was made by a newer version of Quenvel.";
export const UNSUPPORTED_BACKUP = "The backup file is damaged or uses unsupported settings.";
export const DAMAGED_BACKUP = "The backup file is damaged.";
export const BACKUP_PASSWORD_MESSAGE = "The password is wrong, or the backup file is damaged.";

// A wrong password, an edited header and damaged data are one error: none is told from another.
export class BackupPasswordError extends Error {
  constructor() {
    super(BACKUP_PASSWORD_MESSAGE);
    this.name = "BackupPasswordError";
  }
}

export type Argon2Settings = Extract<KdfSettings, { name: "argon2id" }>;

export type BackupHeader =
  | { version: 2; createdAt: string; kdf: Argon2Settings; salt: string; iv: string; data: string }
  | { version: 1; createdAt: string; kdf: { name: "pbkdf2"; iterations: number }; salt: string; iv: string; data: string };

export interface BackupVault {
  hosts: Record<string, unknown>;
  apiKeys: Record<string, unknown>;
  items: unknown[];
}

export interface FullBackup {
  app: typeof BACKUP_APP;
  version: 1;
  createdAt: string;
  hosts: Record<string, unknown>[];
  snippets: Record<string, unknown>[];
  settings: Record<string, unknown> | null;
  vault: BackupVault | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";

function saltBytes(salt: string): number {
  try {
    return fromBase64(salt).length;
  } catch {
    return 0;
  }
}

// The header checks, in order; each failure is an Error with the text to show.
export function parseBackupHeader(text: string): BackupHeader {
  let file: unknown;
  try {
    file = JSON.parse(text.replace(/^\uFEFF/, ""));
  } catch {
    throw new Error(NOT_A_BACKUP);
  }
  if (!isObject(file) || file.format !== BACKUP_FORMAT) throw new Error(NOT_A_BACKUP);
  if (file.version !== 1 && file.version !== 2) throw new Error(NEWER_BACKUP);
  const kdf = isObject(file.kdf) ? file.kdf : {};
  const cipher = isObject(file.cipher) ? file.cipher : {};
  const common =
    isText(kdf.salt) && cipher.name === "AES-GCM" && isText(cipher.iv) && isText(file.data) && isText(file.createdAt);
  if (!common) throw new Error(UNSUPPORTED_BACKUP);
  const base = { createdAt: file.createdAt as string, salt: kdf.salt as string, iv: cipher.iv as string, data: file.data as string };
  if (file.version === 1) {
    const settings = { name: "pbkdf2" as const, iterations: kdf.iterations as number };
    if (kdf.name !== "PBKDF2" || kdf.hash !== "SHA-256" || !acceptedKdf(settings)) throw new Error(UNSUPPORTED_BACKUP);
    return { version: 1, kdf: settings, ...base };
  }
  const settings = { name: "argon2id" as const, m: kdf.m as number, t: kdf.t as number, p: kdf.p as number };
  if (kdf.name !== "argon2id" || !acceptedKdf(settings) || saltBytes(base.salt) < MIN_SALT_BYTES) throw new Error(UNSUPPORTED_BACKUP);
  return { version: 2, kdf: settings, ...base };
}

// The header's fields joined with ":", as UTF-8.
export function associatedData(h: Pick<BackupHeader, "version" | "createdAt" | "kdf">): Uint8Array {
  const fields: (string | number)[] = [BACKUP_FORMAT, h.version, h.createdAt];
  if (h.kdf.name === "argon2id") fields.push(h.kdf.name, h.kdf.m, h.kdf.t, h.kdf.p);
  else fields.push(h.kdf.iterations);
  return new TextEncoder().encode(fields.join(":"));
}

export async function encryptFullBackup(
  payload: FullBackup,
  password: string,
  settings: Argon2Settings = DEFAULT_KDF as Argon2Settings,
  derive: typeof deriveVaultKey = deriveVaultKey,
): Promise<string> {
  const salt = randomBytes(SALT_BYTES);
  const iv = randomBytes(IV_BYTES);
  const kdf: Argon2Settings = { name: "argon2id", m: settings.m, t: settings.t, p: settings.p };
  const header = { version: BACKUP_VERSION, createdAt: payload.createdAt, kdf } as const;
  const key = await derive(password, salt, kdf);
  const plain = new TextEncoder().encode(JSON.stringify(payload));
  let sealed: ArrayBuffer;
  try {
    sealed = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv: iv as BufferSource, additionalData: associatedData(header) as BufferSource },
      key,
      plain as BufferSource,
    );
  } finally {
    plain.fill(0);
  }
  const file = {
    format: BACKUP_FORMAT,
    version: BACKUP_VERSION,
    createdAt: payload.createdAt,
    kdf: { ...kdf, salt: toBase64(salt) },
    cipher: { name: "AES-GCM", iv: toBase64(iv) },
    data: toBase64(new Uint8Array(sealed)),
  };
  return JSON.stringify(file, null, 2) + "\n";
}

async function decrypt(h: BackupHeader, password: string, derive: typeof deriveVaultKey): Promise<Uint8Array> {
  try {
    const key = await derive(password, fromBase64(h.salt), h.kdf);
    const params = { name: "AES-GCM", iv: fromBase64(h.iv) as BufferSource, additionalData: associatedData(h) as BufferSource };
    return new Uint8Array(await crypto.subtle.decrypt(params, key, fromBase64(h.data) as BufferSource));
  } catch {
    throw new BackupPasswordError();
  }
}

export async function openEncryptedBackup(text: string, password: string, derive: typeof deriveVaultKey = deriveVaultKey): Promise<FullBackup> {
  const header = parseBackupHeader(text);
  const plain = await decrypt(header, password, derive);
  let payload: unknown;
  try {
    payload = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(plain));
  } catch {
    throw new Error(DAMAGED_BACKUP);
  } finally {
    plain.fill(0);
  }
  if (!isObject(payload) || payload.app !== BACKUP_APP) throw new Error(DAMAGED_BACKUP);
  return normalizeFullBackup(payload, header.createdAt);
}

function objects(v: unknown, keep: (o: Record<string, unknown>) => boolean): Record<string, unknown>[] {
  return Array.isArray(v) ? v.filter((o): o is Record<string, unknown> => isObject(o) && keep(o)) : [];
}

export function normalizeFullBackup(payload: Record<string, unknown>, headerCreatedAt: string): FullBackup {
  const vault = isObject(payload.vault) ? payload.vault : null;
  return {
    app: BACKUP_APP,
    version: 1,
    createdAt: isText(payload.createdAt) ? payload.createdAt : headerCreatedAt,
    hosts: objects(payload.hosts, (h) => isText(h.id) && isText(h.host)),
    snippets: objects(payload.snippets, (s) => isText(s.id)),
    settings: isObject(payload.settings) ? payload.settings : null,
    vault: vault && {
      hosts: isObject(vault.hosts) ? vault.hosts : {},
      apiKeys: isObject(vault.apiKeys) ? vault.apiKeys : {},
      items: Array.isArray(vault.items) ? vault.items : [],
    },
  };
}

const pad = (n: number) => String(n).padStart(2, "0");

export function backupFileName(now: Date): string {
  return "quenvel-backup-" + now.getFullYear() + "-" + pad(now.getMonth() + 1) + "-" + pad(now.getDate()) + ".quenvel-backup";
}
