// How every terminal behaves, from the terminal options: Unicode 11 widths, copy on select,
// the bell, font ligatures, Ctrl+scroll zoom and the Alt key rule. Each terminal's part goes
// with the terminal.
import type { Terminal } from "@xterm/xterm";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { effectiveAltAsMeta, isAltCharacterKey, normaliseTerminalOptions, type TerminalOptionValues } from "../model/options";
import { getTerminal, refreshTerminalRenderer, terminalHooks, terminalSessionIds } from "./registry";
import { disableLigatures, enableLigatures, hasLigatures } from "./ligatures";
import { attachWheelZoom } from "./zoom";
import { playTones, sharedAudio } from "./chime";

export const COPY_ON_SELECT_MS = 150;
export const BELL_GAP_MS = 150;
export const BELL_TONE = { frequency: 880, start: 0, gain: 0.12, end: 0.12 };
export const BELL_FLASH_CLASS = "quenvel-bell-flash";
const FLASH_MS = 180;
const FLASH_OPACITY = 0.18;

let lastBell = -Infinity;
// The current normalised options and whether this is a Mac, given at installation.
let options: () => TerminalOptionValues = () => normaliseTerminalOptions(undefined);
let mac = false;

// A bell closer than the gap to the previous one of any terminal is not rung again.
export function ringBell(term: Terminal, bell: TerminalOptionValues["bell"], now: number = performance.now()): void {
  if (now - lastBell < BELL_GAP_MS) return;
  lastBell = now;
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
  term.options.macOptionIsMeta = mac && effectiveAltAsMeta(options(), true);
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
  const bell = term.onBell(() => ringBell(term, options().bell));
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

// Puts the behaviour on every terminal, existing and new; answers the function that brings
// the open terminals in line with changed options.
export function installTerminalBehaviour(current: () => TerminalOptionValues, isMac: boolean): (o: TerminalOptionValues) => void {
  options = current;
  mac = isMac;
  terminalHooks.onCreate(onCreated);
  terminalHooks.onOpen(onOpened);
  // Off the Mac, Alt character keys reach the program only while Alt acts as Meta.
  terminalHooks.addKeyHandler((_id, e) => mac || effectiveAltAsMeta(options(), false) || !isAltCharacterKey(e));
  return (o) => {
    for (const id of terminalSessionIds()) {
      const term = getTerminal(id);
      if (!term) continue;
      term.options.macOptionIsMeta = mac && effectiveAltAsMeta(o, true);
      applyLigatures(id, o.ligatures);
    }
  };
}
