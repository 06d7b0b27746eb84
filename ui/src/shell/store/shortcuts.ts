// The page's one key dispatcher and the handler registry behind it, the writes of the user's
// overrides, and the display of an action's keys for menus, hints and the palette.
import { useTerminalStore } from "../../terminal/store";
import type { Settings } from "../model/settings";
import {
  altComboMap,
  comboFromEvent,
  comboLabel,
  comboMap,
  comboParts,
  effectiveCombo as effectiveIn,
  isApplePlatform,
  isShortcutAvailableIn,
  isTerminalControlCombo,
  shortcutAction,
  withShortcut,
  type ComboMap,
  type ShortcutAction,
} from "../model/shortcuts";

// A handler answers false when it did nothing; the key then goes on.
export type ShortcutHandler = () => boolean | void;

const handlers = new Map<string, ShortcutHandler>();
let suspended = 0;
let cache: { settings: Settings; main: ComboMap; alt: ComboMap } | null = null;
let installed = false;

export const APPLE = isApplePlatform();

const current = (): Settings => useTerminalStore.getState().settings;

export function effectiveCombo(id: string, settings: Settings = current()): string | null {
  return effectiveIn(id, settings);
}

export function isShortcutAvailable(action: ShortcutAction, settings: Settings = current()): boolean {
  return isShortcutAvailableIn(action, settings);
}

export function registerShortcutHandler(id: string, handler: ShortcutHandler): () => void {
  handlers.set(id, handler);
  return () => {
    if (handlers.get(id) === handler) handlers.delete(id);
  };
}

export function hasShortcutHandler(id: string): boolean {
  return handlers.has(id);
}

export function suspendShortcuts(): () => void {
  suspended++;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    suspended--;
  };
}

function maps(settings: Settings): { main: ComboMap; alt: ComboMap } {
  if (!cache || cache.settings !== settings) {
    const main = comboMap(settings);
    cache = { settings, main, alt: altComboMap(settings, main) };
  }
  return cache;
}

function inTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".xterm") !== null;
}

export function dispatchShortcut(e: KeyboardEvent): boolean {
  if (suspended > 0 || e.isComposing) return false;
  if (!e.ctrlKey && !e.metaKey && !e.altKey && !/^F\d+$/.test(e.code ?? "")) return false;
  const combo = comboFromEvent(e);
  if (!combo) return false;
  const settings = current();
  const { main, alt } = maps(settings);
  const fromMain = main.get(combo);
  const candidates = fromMain ?? alt.get(combo);
  if (!candidates) return false;
  const terminal = inTerminal(e.target);
  const control = e.ctrlKey && isTerminalControlCombo(combo) && terminal;
  for (const id of candidates) {
    const action = shortcutAction(id);
    const handler = handlers.get(id);
    if (!action || !handler || !isShortcutAvailableIn(action, settings)) continue;
    if (control && !action.inTerminal) continue;
    if (!fromMain && terminal) continue;
    if (e.repeat) {
      if (!action.hold) continue;
      take(e);
      return true;
    }
    if (handler() === false) continue;
    take(e);
    return true;
  }
  return false;
}

function take(e: KeyboardEvent) {
  e.preventDefault();
  e.stopPropagation();
}

export function installShortcutDispatcher(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("keydown", dispatchShortcut, true);
}

// ---- writes ----

export function setShortcut(id: string, combo: string | null): void {
  const store = useTerminalStore.getState();
  store.updateSettings({ shortcuts: withShortcut(store.settings, id, combo) });
}

export function resetShortcut(id: string): void {
  const store = useTerminalStore.getState();
  const next = { ...(store.settings.shortcuts ?? {}) };
  delete next[id];
  store.updateSettings({ shortcuts: next });
}

export function resetAllShortcuts(): void {
  useTerminalStore.getState().updateSettings({ shortcuts: {} });
}

// ---- display ----

export function shortcutKeys(id: string, settings: Settings = current()): string[] | null {
  const combo = effectiveIn(id, settings);
  return combo ? comboParts(combo, APPLE) : null;
}

export function shortcutLabel(id: string, settings: Settings = current()): string {
  const combo = effectiveIn(id, settings);
  return combo ? comboLabel(combo, APPLE) : "";
}

// Renders again when the settings change; the parts are joined so the answer stays stable.
export function useShortcutKeys(id: string): string[] | null {
  const joined = useTerminalStore((s) => shortcutKeys(id, s.settings)?.join("\u0000") ?? null);
  return joined === null ? null : joined.split("\u0000");
}

export function useShortcutLabel(id: string): string {
  return useTerminalStore((s) => shortcutLabel(id, s.settings));
}

export function shortcutActionLabel(id: string): string {
  return shortcutAction(id)?.label ?? id;
}

export function isModalOpen(): boolean {
  return typeof document !== "undefined" && document.querySelector('[aria-modal="true"]') !== null;
}
