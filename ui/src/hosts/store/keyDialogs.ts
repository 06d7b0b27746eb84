// The two key dialogs, opened from the vault's views and the host editor.
import { create } from "zustand";

export interface KeyInstallRequest {
  publicKey: string;
  keyName: string;
  hostId?: string;
  // The key was just made: the server cannot know it yet.
  newKey?: boolean;
}

interface KeyDialogs {
  // The generator's opener hears the new vault item's id.
  generate: { onCreated?: (itemId: string) => void } | null;
  install: (KeyInstallRequest & { seq: number }) | null;
  openGenerate(onCreated?: (itemId: string) => void): void;
  openInstall(request: KeyInstallRequest): void;
  closeGenerate(): void;
  closeInstall(): void;
}

let seq = 0;

export const useKeyDialogs = create<KeyDialogs>((set) => ({
  generate: null,
  install: null,
  openGenerate: (onCreated) => set({ generate: { onCreated } }),
  openInstall: (request) => set({ install: { ...request, seq: ++seq } }),
  closeGenerate: () => set({ generate: null }),
  closeInstall: () => set({ install: null }),
}));
