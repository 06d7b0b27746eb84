// Found hosts into saved hosts: groups, key files and passwords to the vault, one after another.
import { normalizeIncomingHost } from "../../model/incoming";
import { normaliseGroupName, type HostAuthType, type SavedHost } from "../../model/normalise";
import { preImportCheck } from "../model/checks";
import type { ImportCandidate } from "../model/types";
import { errorText, fileNameOf, KeyFileImport, type KeyFileDeps } from "./keyFiles";

export type GroupMode = "keep" | "single" | "none";
export type KeyChoice = "vault" | "path";

export interface ImportOptions {
  groupMode: GroupMode;
  groupText: string;
  savePasswords: boolean;
  keyChoice: KeyChoice;
}

export interface ImporterDeps extends KeyFileDeps {
  desktop: boolean;
  vaultUnlocked: boolean;
  addHost(host: Omit<SavedHost, "id">): Promise<SavedHost>;
}

export interface ImportResult {
  imported: number;
  problems: string[];
}

export function chooseAuthType(hasKey: boolean, hasPassword: boolean): HostAuthType {
  if (hasKey && hasPassword) return "key_and_password";
  if (hasKey) return "private_key";
  if (hasPassword) return "password";
  return "agent";
}

export function groupFor(candidate: ImportCandidate, options: Pick<ImportOptions, "groupMode" | "groupText">): string | undefined {
  if (options.groupMode === "keep") return normaliseGroupName(candidate.group);
  if (options.groupMode === "single") return normaliseGroupName(options.groupText);
  return undefined;
}

// The settings every imported host starts with.
export const IMPORTED_HOST_DEFAULTS = {
  defaultDirectory: "~",
  autoReconnect: true,
  reconnectIntervalSec: 5,
  maxReconnectAttempts: 5,
} as const;

export async function importCandidates(candidates: readonly ImportCandidate[], options: ImportOptions, deps: ImporterDeps): Promise<ImportResult> {
  const keys = new KeyFileImport(deps);
  const intoVault = options.keyChoice === "vault" && deps.vaultUnlocked && deps.desktop;
  const problems: string[] = [];
  let imported = 0;
  for (const original of candidates) {
    const c = preImportCheck(original);
    const remote = c.protocol === "ssh";
    let vaultKeyId: string | undefined;
    let keyPath = remote ? c.keyPath : undefined;
    if (keyPath !== undefined && intoVault) {
      const key = await keys.take(keyPath);
      if ("itemId" in key) {
        vaultKeyId = key.itemId;
        keyPath = undefined;
      } else problems.push(`${c.name}: couldn't read ${fileNameOf(keyPath)} (${key.error}); the host keeps the file path.`);
    }
    const keyFile = vaultKeyId !== undefined ? c.keyPath : keyPath;
    const password = options.savePasswords && deps.vaultUnlocked && c.password ? c.password : undefined;
    const host: Omit<SavedHost, "id"> = {
      name: c.name,
      host: c.host,
      port: c.port,
      username: c.username,
      authType: chooseAuthType(keyFile !== undefined, password !== undefined),
      ...IMPORTED_HOST_DEFAULTS,
      tags: [...c.tags],
    };
    const group = groupFor(c, options);
    if (group !== undefined) host.group = group;
    if (password !== undefined) host.password = password;
    if (vaultKeyId !== undefined) host.vaultKeyId = vaultKeyId;
    if (keyPath !== undefined) host.privateKeyPath = keyPath;
    if (keyFile !== undefined) host.keyFileName = fileNameOf(keyFile);
    if (c.startupCommand !== undefined) host.startupCommand = c.startupCommand;
    if (c.protocol !== "ssh") host.protocol = c.protocol;
    if (c.protocol === "serial") host.serial = { baudRate: c.baudRate ?? 9600 };
    try {
      const { id: _none, ...incoming } = normalizeIncomingHost({ ...host, id: "" });
      await deps.addHost(incoming);
      imported++;
    } catch (e) {
      problems.push(`${c.name}: ${errorText(e)}`);
    }
    for (const note of c.notes ?? []) problems.push(`${c.name}: ${note}`);
  }
  return { imported, problems };
}
