// Font ligatures per session, with the add-on's module loaded on first use (it carries a font
// parser). Where the page may not read the installed fonts (no font access, or permission
// refused) the add-on draws its standard set of ligatures instead.
import type { Terminal } from "@xterm/xterm";
import type { LigaturesAddon } from "@xterm/addon-ligatures";
import { lazyModule } from "./lazyModule";

const ligaturesModule = lazyModule(() => import("@xterm/addon-ligatures/lib/addon-ligatures.mjs"), "Font ligatures are unavailable");
const bySession = new Map<string, { term: Terminal; addon: LigaturesAddon }>();

export function hasLigatures(id: string): boolean {
  return bySession.has(id);
}

// `current` tells, when the module arrives, which terminal the session has now and whether
// ligatures are still wanted; a toggle or a new terminal meanwhile adds nothing.
export async function enableLigatures(
  id: string,
  term: Terminal,
  current: () => { term: Terminal | undefined; wanted: boolean },
  redraw: () => void,
): Promise<void> {
  if (bySession.has(id) || !term.element) return;
  const mod = await ligaturesModule.load();
  const now = current();
  if (!mod || !now.wanted || now.term !== term || bySession.has(id) || !term.element) return;
  try {
    const addon = new mod.LigaturesAddon();
    term.loadAddon(addon);
    bySession.set(id, { term, addon });
    redraw();
  } catch (e) {
    console.warn("Font ligatures are unavailable", e);
  }
}

export function disableLigatures(id: string, redraw?: () => void): void {
  const entry = bySession.get(id);
  if (!entry) return;
  bySession.delete(id);
  try {
    entry.addon.dispose();
  } catch {
    /* the terminal may already be gone */
  }
  redraw?.();
}
