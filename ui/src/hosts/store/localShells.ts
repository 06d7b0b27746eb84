// The local shells known to the page: a first guess, replaced by the core's listing once.
import { create } from "zustand";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { firstShells, isShellList, type LocalShell } from "../model/shells";

interface LocalShellsState {
  shells: LocalShell[];
  listed: boolean;
}

const windows = typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);
export const useLocalShells = create<LocalShellsState>(() => ({ shells: firstShells(windows), listed: false }));

let pending: Promise<void> | null = null;

export function loadShells(force = false): Promise<void> {
  if (!isDesktop() || (useLocalShells.getState().listed && !force)) return Promise.resolve();
  pending ??= invokeCommand<unknown>("list_local_shells")
    .then((answer) => {
      if (isShellList(answer)) useLocalShells.setState({ shells: answer, listed: true });
    })
    .catch((e) => console.error("Could not list local shells", e))
    .finally(() => {
      pending = null;
    });
  return pending;
}
