// Whether the Identities dialog is shown; opened from the host editor's "Manage…".
import { create } from "zustand";

export const useIdentitiesDialog = create<{ open: boolean; show: () => void; hide: () => void }>((set) => ({
  open: false,
  show: () => set({ open: true }),
  hide: () => set({ open: false }),
}));
