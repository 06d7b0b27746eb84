// The vault as the host views read it: locked or not, its items of one kind, redrawn on change.
import { pageVault } from "../../../vault/store/pageVault";
import { useVaultChanges, useVaultState } from "../../../vault/view/MasterPasswordSection";
import type { VaultItem } from "../../../vault/store/vault";

export function useVaultView(): { locked: boolean; items: (kind: "password" | "ssh_key") => VaultItem[]; state: ReturnType<typeof useVaultState> } {
  const state = useVaultState();
  useVaultChanges();
  const v = pageVault();
  const locked = v.isLocked();
  return { locked, state, items: (kind) => (locked ? [] : v.listItems(kind)) };
}
