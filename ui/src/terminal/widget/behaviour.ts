// How every terminal behaves, from the terminal options of the settings: Unicode 11 widths,
// copy on select, the bell, font ligatures, Ctrl+scroll zoom, Alt as Meta and the zoom keys.
// Installed once for the page; each terminal's part goes with the terminal.
import type { Terminal } from "@xterm/xterm";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { useTerminalStore } from "../store";
import { effectiveAltAsMeta, isAltCharacterKey, normaliseTerminalOptions, type TerminalOptionValues } from "../model/options";
import { isApplePlatform } from "../../shell/model/shortcuts";
import { registerShortcutHandler } from "../../shell/store/shortcuts";
import { getTerminal, refreshTerminalRenderer, terminalHooks, terminalSessionIds } from "./registry";
import { disableLigatures, enableLigatures, hasLigatures } from "./ligatures";
import { attachWheelZoom, resetTerminalZoom, zoomTerminal } from "./zoom";
import { playTones, sharedAudio } from "./chime";

export const COPY_ON_SELECT_MS = 150;
export const BELL_GAP_MS = 150;
export const BELL_TONE = { frequency: 880, start: 0, gain: 0.12, end: 0.12 };
export const BELL_FLASH_CLASS = "quenvel-bell-flash";
const FLASH_MS = 180;
const FLASH_OPACITY = 0.18;

const MAC = isApplePlatform();
let installed = false;
let lastBell = -Infinity;

const options = (): TerminalOptionValues => normaliseTerminalOptions(useTerminalStore.getState().settings.terminalOptions);

// A bell closer than the gap to the previous one of any terminal is not rung again.
export function ringBell(term: Terminal, now: number = performance.now()): void {
  if (now - lastBell < BELL_GAP_MS) return;
  lastBell = now;
  const bell = options().bell;
  if (bell === "sound") {
    try {
      const ctx = sharedAudio();
      if (ctx) playTones(ctx, [BELL_TONE]);
    } catch {
      /* no sound then */
    }
  } else if (bell === "visual") flash(term);
}

function flash(term: Terminal): void {
  const el = term.element;
  if (!el || typeof el.animate !== "function") return;
  let layer = el.querySelector<HTMLElement>(":scope > ." + BELL_FLASH_CLASS);
  if (!layer) {
    layer = document.createElement("div");
    layer.className = BELL_FLASH_CLASS;
    layer.setAttribute("aria-hidden", "true");
    Object.assign(layer.style, { position: "absolute", inset: "0", pointerEvents: "none", opacity: "0", zIndex: "10" });
    el.appendChild(layer);
  }
  layer.style.background = term.options.theme?.foreground ?? "#ffffff";
  try {
    layer.animate([{ opacity: FLASH_OPACITY }, { opacity: 0 }], { duration: FLASH_MS, easing: "ease-out" });
  } catch {
    /* no flash then */
  }
}

function applyLigatures(id: string, wanted: boolean): void {
  const term = getTerminal(id);
  if (!wanted) {
    disableLigatures(id, () => refreshTerminalRenderer(id));
    return;
  }
  if (!term || hasLigatures(id)) return;
  void enableLigatures(
    id,
    term,
    () => ({ term: getTerminal(id), wanted: options().ligatures }),
    () => refreshTerminalRenderer(id),
  );
}

function onCreated(id: string, term: Terminal): () => void {
  try {
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = "11";
  } catch {
    /* the default widths stay */
  }
  term.options.macOptionIsMeta = MAC && effectiveAltAsMeta(options(), true);
  let timer: ReturnType<typeof setTimeout> | null = null;
  const selection = term.onSelectionChange(() => {
    if (!options().copyOnSelect) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const text = term.getSelection();
      if (text) void navigator.clipboard?.writeText(text).catch(() => {});
    }, COPY_ON_SELECT_MS);
  });
  const bell = term.onBell(() => ringBell(term));
  return () => {
    if (timer) clearTimeout(timer);
    selection.dispose();
    bell.dispose();
    disableLigatures(id);
  };
}

function onOpened(id: string, term: Terminal): () => void {
  if (options().ligatures) applyLigatures(id, true);
  return term.element ? attachWheelZoom(id, term.element) : () => {};
}

function activeSession(): string | null {
  const { activeSessionId, sessions } = useTerminalStore.getState();
  return activeSessionId && sessions[activeSessionId] ? activeSessionId : null;
}

function withActive(fn: (id: string) => void): () => boolean {
  return () => {
    const id = activeSession();
    if (!id) return false;
    fn(id);
    return true;
  };
}

export function installTerminalBehaviourHooks(): void {
  if (installed) return;
  installed = true;
  terminalHooks.onCreate(onCreated);
  terminalHooks.onOpen(onOpened);
  // Off the Mac, Alt character keys reach the program only while Alt acts as Meta.
  terminalHooks.addKeyHandler((_id, e) => MAC || effectiveAltAsMeta(options(), false) || !isAltCharacterKey(e));
  registerShortcutHandler("zoom-in", withActive((id) => zoomTerminal(id, 1)));
  registerShortcutHandler("zoom-out", withActive((id) => zoomTerminal(id, -1)));
  registerShortcutHandler("zoom-reset", withActive((id) => resetTerminalZoom(id)));
  useTerminalStore.subscribe((state, prev) => {
    if (state.settings.terminalOptions === prev.settings.terminalOptions) return;
    const o = normaliseTerminalOptions(state.settings.terminalOptions);
    for (const id of terminalSessionIds()) {
      const term = getTerminal(id);
      if (!term) continue;
      term.options.macOptionIsMeta = MAC && effectiveAltAsMeta(o, true);
      applyLigatures(id, o.ligatures);
    }
  });
}
