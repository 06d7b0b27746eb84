// ssh_config entries into saved hosts in two passes: the hosts with their keys first, then
// their jump hosts, found among the imported or saved hosts or added, set in order.
import type { SavedHost } from "../../model/normalise";
import { defaultUser, jumpAddress, savedJumpHost, type ConfigHost, type ConfigImport } from "../model/sshConfig";
import { IMPORTED_HOST_DEFAULTS, type KeyChoice } from "./importer";
import { fileNameOf, KeyFileImport, type KeyFileDeps } from "./keyFiles";

export interface ConfigImportDeps extends KeyFileDeps {
  vaultUnlocked: boolean;
  savedHosts(): SavedHost[];
  addHost(host: Omit<SavedHost, "id">): Promise<SavedHost>;
  updateHost(id: string, patch: Partial<SavedHost>): Promise<void>;
}

const TAGS = ["ssh-config"];

// The first identity file that can be read (or that the vault already holds) is the host's key.
async function keyOf(entry: ConfigHost, keys: KeyFileImport, problems: string[]): Promise<{ id: string; path: string } | undefined> {
  let last = "";
  for (const path of entry.identityFiles) {
    const r = await keys.take(path);
    if ("itemId" in r) return { id: r.itemId, path };
    last = r.error;
  }
  problems.push(`${entry.alias}: no key file could be read (${last}); it signs in with your SSH agent or default keys.`);
  return undefined;
}

// Throws on the first failure that is not a key file's: the hosts added until then stay.
export async function importConfigHosts(config: ConfigImport, selected: readonly ConfigHost[], keyChoice: KeyChoice, deps: ConfigImportDeps): Promise<string[]> {
  const user = defaultUser(config);
  const keys = new KeyFileImport(deps);
  const problems: string[] = [];
  const remembered = new Map<string, SavedHost>();

  for (const entry of selected) {
    const host: Omit<SavedHost, "id"> = {
      name: entry.alias,
      host: entry.hostName,
      port: entry.port || 22,
      username: entry.user || user,
      authType: "agent",
      ...IMPORTED_HOST_DEFAULTS,
      tags: [...TAGS],
    };
    if (entry.identityFiles.length > 0 && keyChoice === "vault" && deps.vaultUnlocked) {
      const found = await keyOf(entry, keys, problems);
      if (found !== undefined) Object.assign(host, { authType: "private_key", vaultKeyId: found.id, keyFileName: fileNameOf(found.path) });
    } else if (entry.identityFiles.length > 0) {
      const path = entry.identityFiles[0];
      Object.assign(host, { authType: "private_key", privateKeyPath: path, keyFileName: fileNameOf(path) });
    }
    if (entry.forwardAgent) host.sshAdvanced = { agentForwarding: true };
    remembered.set(entry.alias.toLowerCase(), await deps.addHost(host));
    if (entry.unsupported.length > 0)
      problems.push(`${entry.alias}: ${entry.unsupported.join(", ")} isn't imported (use the System OpenSSH engine).`);
  }

  for (const entry of selected) {
    if (entry.proxyJump.length === 0) continue;
    const ids: string[] = [];
    for (const jump of entry.proxyJump) {
      const name = jump.host.toLowerCase();
      const address = jumpAddress(jump, config);
      let found = remembered.get(name) ?? savedJumpHost(jump, address, deps.savedHosts());
      if (!found) {
        found = await deps.addHost({
          name: jump.host,
          host: address.host,
          port: address.port || 22,
          username: address.user || entry.user || user,
          authType: "agent",
          ...IMPORTED_HOST_DEFAULTS,
          tags: [...TAGS],
        });
      }
      remembered.set(name, found);
      ids.push(found.id);
    }
    const imported = remembered.get(entry.alias.toLowerCase());
    if (!imported) continue;
    const current = deps.savedHosts().find((h) => h.id === imported.id) ?? imported;
    await deps.updateHost(imported.id, { sshAdvanced: { ...(current.sshAdvanced ?? {}), jumpHostIds: ids } });
  }
  return problems;
}
