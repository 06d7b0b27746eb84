// The smart history as the page keeps it: read from local storage once, then held in memory
// and written back on every change; and the candidates of a session drawn from it.
import { containsVaultSecret } from "../../copilot/store/guard";
import { useTerminalStore } from "../../terminal/store";
import type { Session } from "../../terminal/model/records";
import { SMART_HISTORY_KEY, candidatesOf, hostKeyOf, readSmartHistory, remembered, type SmartHistory } from "../model/smartHistory";

let held: SmartHistory | null = null;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function smartHistory(): SmartHistory {
  held ??= readSmartHistory(storage()?.getItem(SMART_HISTORY_KEY) ?? null);
  return held;
}

export function rememberCommand(session: Session, command: string, now = Date.now()): void {
  const next = remembered(smartHistory(), hostKeyOf(session), command, now, containsVaultSecret);
  if (!next) return;
  held = next;
  try {
    storage()?.setItem(SMART_HISTORY_KEY, JSON.stringify(next));
  } catch (e) {
    console.warn("Could not save the smart history:", e);
  }
}

export function sessionCandidates(session: Session): string[] {
  const library = useTerminalStore.getState().globalHistory ?? [];
  return candidatesOf(library, smartHistory()[hostKeyOf(session)]?.commands ?? [], session.history ?? []);
}

// For tests: the next read goes to local storage again.
export function forgetHeldSmartHistory(): void {
  held = null;
}
