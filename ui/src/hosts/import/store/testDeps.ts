// A vault, key files and a host list of a test's own for the importers.
import type { SavedHost } from "../../model/normalise";
import type { VaultItem } from "../../../vault/store/vault";

export function importDeps(files: Record<string, string>, saved: SavedHost[] = [], items: VaultItem[] = []) {
  const reads: string[] = [];
  const hosts = [...saved];
  let n = 0;
  return {
    reads,
    items,
    hosts,
    readKeyFile: async (path: string) => {
      reads.push(path);
      if (!(path in files)) throw "No such file: " + path;
      return files[path];
    },
    vault: {
      sshKeys: () => items,
      saveKey: async (item: { name: string; privateKey: string; notes: string }) => {
        const saved = { id: "key-" + ++n, kind: "ssh_key" as const, ...item };
        items.push(saved);
        return saved;
      },
    },
    savedHosts: () => hosts,
    addHost: async (h: Omit<SavedHost, "id">) => {
      const added = { ...h, id: "new-" + hosts.length };
      hosts.push(added);
      return added;
    },
    updateHost: async (id: string, patch: Partial<SavedHost>) => {
      const at = hosts.findIndex((h) => h.id === id);
      hosts[at] = { ...hosts[at], ...patch };
    },
  };
}
