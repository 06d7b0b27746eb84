// Key files taken into the vault during one import: each path read once, and a key the vault
// already holds reused rather than stored twice.
import { invokeCommand } from "../../../bridge/bridge";
import { inspectKey } from "../../model/keyInspect";
import { pageVault } from "../../../vault/store/pageVault";
import type { VaultItem } from "../../../vault/store/vault";

export interface KeyVault {
  sshKeys(): VaultItem[];
  saveKey(item: { name: string; privateKey: string; publicKey?: string; notes: string }): Promise<{ id: string }>;
}

export interface KeyFileDeps {
  readKeyFile(path: string): Promise<string>;
  vault: KeyVault;
}

export const coreKeyFileDeps = (): KeyFileDeps => ({
  readKeyFile: (path) => invokeCommand<string>("read_private_key_file", { path }),
  vault: {
    sshKeys: () => pageVault().listItems("ssh_key"),
    saveKey: (item) => pageVault().saveItem({ kind: "ssh_key", ...item }),
  },
});

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The part of a path after its last "/" or "\".
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

export type KeyResult = { itemId: string } | { error: string };

export class KeyFileImport {
  private readonly done = new Map<string, Promise<KeyResult>>();
  constructor(private readonly deps: KeyFileDeps) {}

  take(path: string): Promise<KeyResult> {
    let result = this.done.get(path);
    if (!result) {
      result = this.read(path);
      this.done.set(path, result);
    }
    return result;
  }

  private async read(path: string): Promise<KeyResult> {
    let text: string;
    try {
      text = await this.deps.readKeyFile(path);
    } catch (e) {
      return { error: errorText(e) };
    }
    const wanted = text.trim();
    const held = this.deps.vault.sshKeys().find((i) => (i.privateKey ?? "").trim() === wanted);
    if (held) return { itemId: held.id };
    const saved = await this.deps.vault.saveKey({
      name: fileNameOf(path),
      privateKey: text,
      publicKey: inspectKey(text).publicKey,
      notes: "Imported from " + path,
    });
    return { itemId: saved.id };
  }
}
