// The vault as the host views read it: locked or not, its items of one kind, redrawn on change.
import { useEffect, useState } from "react";
import { pageVault } from "../../../vault/store/pageVault";
import { useVaultChanges, useVaultState } from "../../../vault/view/MasterPasswordSection";
import * as vault from "../../../vault/store/vault";
import type { VaultItem } from "../../../vault/store/vault";

export function useVaultView(): { locked: boolean; items: (kind: "password" | "ssh_key") => VaultItem[]; state: ReturnType<typeof useVaultState> } {
  const state = useVaultState();
  useVaultChanges();
  const [, redraw] = useState(0);
  useEffect(() => vault.subscribeVault(() => redraw((n) => n + 1)), []);
  const locked = vault.isLocked();
  return { locked, state, items: (kind) => (locked ? [] : pageVault().listItems(kind)) };
}
