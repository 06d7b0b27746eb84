// Keyboard actions and their key combinations: the catalogue, the text form of a combination
// ("Mod+Alt+Shift+Key"), the user's overrides over the defaults, and the migration of older
// stored defaults. Plain functions over the settings record.
import type { Settings } from "./settings";
import { isServiceEnabled } from "./services";

export const SHORTCUT_GROUPS = ["General", "Terminal", "Tabs", "Panes", "Navigation", "Panels"] as const;
export type ShortcutGroup = (typeof SHORTCUT_GROUPS)[number];

export interface ShortcutAction {
  id: string;
  label: string;
  group: ShortcutGroup;
  defaultCombo: string | null;
  altCombos?: readonly string[];
  service?: string;
  inTerminal?: boolean;
  hold?: boolean;
}

export const SHORTCUT_DEFAULTS_VERSION = 3;

// Defaults added by the third generation; the migration keeps them off combinations the user
// already gave to other actions.
export const SHORTCUT_DEFAULTS_V3: readonly (readonly [string, string])[] = Object.freeze([
  ["search-everywhere", "Mod+Shift+G"],
  ["history-search", "Mod+Shift+R"],
  ["focus-next-pane", "Alt+]"],
  ["focus-previous-pane", "Alt+["],
  ...Array.from({ length: 9 }, (_, i) => ["pane-" + (i + 1), "Alt+" + (i + 1)] as const),
  ["new-workspace", "Mod+Shift+N"],
  ["next-workspace", "Mod+PageDown"],
  ["previous-workspace", "Mod+PageUp"],
  ["focus-sidebar", "Mod+Shift+B"],
  ["focus-terminal", "Mod+`"],
]);
const V3 = new Map(SHORTCUT_DEFAULTS_V3);

type Row = Omit<ShortcutAction, "defaultCombo"> & { defaultCombo?: string | null };
const a = (id: string, label: string, group: ShortcutGroup, defaultCombo: string | null, extra: Partial<Row> = {}): Row => ({
  id,
  label,
  group,
  defaultCombo,
  ...extra,
});
const v3 = (id: string, label: string, group: ShortcutGroup): Row => ({ id, label, group, defaultCombo: V3.get(id) ?? null });
const DIRS = ["left", "right", "up", "down"] as const;
const DIR_KEYS = { left: "Left", right: "Right", up: "Up", down: "Down" } as const;
const FOCUS_LABELS = { left: "Focus pane to the left", right: "Focus pane to the right", up: "Focus pane above", down: "Focus pane below" } as const;

export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = Object.freeze(
  [
    a("command-palette", "Command palette", "General", "Mod+Shift+P", { altCombos: ["Mod+K"] }),
    a("settings", "Settings", "General", "Mod+,"),
    a("services", "Services", "General", null),
    a("new-local-terminal", "New local terminal", "General", "Mod+Shift+T"),
    a("quick-connect", "Quick connect", "General", null),
    a("find", "Find in terminal", "Terminal", "Mod+Shift+F"),
    v3("search-everywhere", "Search all panes", "Terminal"),
    v3("history-search", "Search command history", "Terminal"),
    a("previous-command", "Jump to previous command", "Terminal", "Mod+Shift+Up"),
    a("next-command", "Jump to next command", "Terminal", "Mod+Shift+Down"),
    a("copy-command-output", "Copy last command's output", "Terminal", null),
    a("reconnect", "Reconnect session", "Terminal", null),
    a("zoom-in", "Bigger terminal text", "Terminal", "Mod+=", { altCombos: ["Mod+Shift+="] }),
    a("zoom-out", "Smaller terminal text", "Terminal", "Mod+-"),
    a("zoom-reset", "Reset terminal text size", "Terminal", "Mod+0"),
    a("toggle-logging", "Start or stop logging", "Terminal", null, { service: "session-logging" }),
    a("toggle-recording", "Start or stop recording", "Terminal", null, { service: "session-logging" }),
    a("smart-input-nl", "Plain English to command", "Terminal", "Mod+I", { service: "smart-input", inTerminal: true }),
    a("dictation", "Dictate (hold to talk, tap to toggle)", "General", "Mod+Shift+Space", { service: "voice-dictation", hold: true }),
    a("toggle-sidebar", "Show or hide sidebar", "Panels", null),
    a("toggle-zuziz", "Show or hide Viruz", "Panels", null),
    a("manage-hosts", "Manage hosts", "Panels", null),
    a("snippets", "Snippets", "Panels", null),
    a("port-forwarding", "Port forwarding", "Panels", null),
    a("logs", "Logs and recordings", "Panels", null, { service: "session-logging" }),
    a("agent-dashboard", "Agent dashboard", "Panels", "Mod+Shift+A", { service: "agent-hub" }),
    a("agent-composer", "Compose a prompt for the agent", "Terminal", "Mod+G", { service: "agent-hub", inTerminal: true }),
    a("web-preview", "Web preview", "Panels", null, { service: "web-preview" }),
    a("next-tab", "Next tab", "Tabs", "Mod+Tab"),
    a("previous-tab", "Previous tab", "Tabs", "Mod+Shift+Tab"),
    ...Array.from({ length: 8 }, (_, i) => a("tab-" + (i + 1), "Tab " + (i + 1), "Tabs", "Mod+" + (i + 1))),
    a("last-tab", "Last tab", "Tabs", "Mod+9"),
    a("close-tab", "Close tab (in a split tab, the focused pane)", "Tabs", "Mod+Shift+W"),
    a("zoom-pane", "Zoom pane or zoom out", "Panes", "Mod+Shift+Enter"),
    a("split-right", "Split right (same host)", "Panes", "Alt+Shift+="),
    a("split-down", "Split down (same host)", "Panes", "Alt+Shift+-"),
    ...DIRS.map((d) => a("focus-pane-" + d, FOCUS_LABELS[d], "Panes", "Alt+" + DIR_KEYS[d])),
    ...DIRS.map((d) => a("resize-pane-" + d, "Move divider " + d, "Panes", "Alt+Shift+" + DIR_KEYS[d])),
    a("even-panes", "Even out pane sizes", "Panes", null),
    v3("focus-next-pane", "Next pane", "Navigation"),
    v3("focus-previous-pane", "Previous pane", "Navigation"),
    ...Array.from({ length: 9 }, (_, i) => v3("pane-" + (i + 1), "Pane " + (i + 1), "Navigation")),
    v3("new-workspace", "New workspace", "Navigation"),
    v3("next-workspace", "Next workspace", "Navigation"),
    v3("previous-workspace", "Previous workspace", "Navigation"),
    v3("focus-sidebar", "Focus the sidebar", "Navigation"),
    v3("focus-terminal", "Focus the terminal", "Navigation"),
  ].map((r) => Object.freeze({ ...r, defaultCombo: r.defaultCombo ?? null }) as ShortcutAction),
);

const BY_ID = new Map(SHORTCUT_ACTIONS.map((x) => [x.id, x]));

export function shortcutAction(id: string): ShortcutAction | undefined {
  return BY_ID.get(id);
}

// Actions whose feature is not in this build: no handler takes their keys, and the settings
// page does not list them. Their stored overrides stay.
export const SHORTCUTS_TO_COME: ReadonlySet<string> = new Set([
  "dictation",
]);

// ---- keys and combinations ----

const CODE_NAMES: Readonly<Record<string, string>> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Minus: "-",
  Equal: "=",
  Backquote: "`",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Escape: "Escape",
};
const PLAIN_CODES = new Set(["Space", "Enter", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown"]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "OS", "AltGraph", "CapsLock", "Fn"]);

export type KeyLike = Pick<KeyboardEvent, "code" | "key">;
export type ComboEventLike = KeyLike & Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

export function isFunctionKey(key: string): boolean {
  return /^F([1-9]|1[0-9]|2[0-4])$/.test(key);
}

export function keyFromEvent(e: KeyLike): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const code = e.code ?? "";
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  if (isFunctionKey(code)) return code;
  if (code in CODE_NAMES) return CODE_NAMES[code];
  if (PLAIN_CODES.has(code)) return code;
  if (e.key === "Escape") return "Escape";
  return typeof e.key === "string" && Array.from(e.key).length === 1 ? e.key.toUpperCase() : null;
}

export function comboFromEvent(e: ComboEventLike): string | null {
  const key = keyFromEvent(e);
  if (!key) return null;
  return [e.ctrlKey || e.metaKey ? "Mod" : "", e.altKey ? "Alt" : "", e.shiftKey ? "Shift" : "", key].filter(Boolean).join("+");
}

const MOD_WORDS = new Set(["ctrl", "control", "cmd", "meta", "mod"]);
const MODIFIER_ORDER = ["Mod", "Alt", "Shift"];

export function normaliseCombo(text: string): string {
  const parts = text.split("+").filter((p) => p !== "");
  if (parts.length === 0) return "";
  const last = parts[parts.length - 1];
  const key = Array.from(last).length === 1 ? last.toUpperCase() : last;
  const mods = new Set(
    parts.slice(0, -1).map((p) => (MOD_WORDS.has(p.toLowerCase()) ? "Mod" : p.charAt(0).toUpperCase() + p.slice(1).toLowerCase())),
  );
  return [...MODIFIER_ORDER.filter((m) => mods.has(m)), key].join("+");
}

function split(combo: string): { mods: string[]; key: string } {
  const parts = combo.split("+");
  return { mods: parts.slice(0, -1), key: parts[parts.length - 1] ?? "" };
}

export const ESCAPE_RESERVED = "Esc is reserved for closing things";
export const NEEDS_MODIFIER = "Use Ctrl or Alt with the key, or a function key";

export function validateCombo(combo: string): string | null {
  const { mods, key } = split(combo);
  if (key === "Escape") return ESCAPE_RESERVED;
  if (!mods.includes("Mod") && !mods.includes("Alt") && !isFunctionKey(key)) return NEEDS_MODIFIER;
  return null;
}

export function isTerminalControlCombo(combo: string): boolean {
  const { mods, key } = split(combo);
  return mods.length === 1 && mods[0] === "Mod" && /^([A-Z]|\[|\]|\\)$/.test(key);
}

export function comboParts(combo: string, apple: boolean): string[] {
  const { mods, key } = split(combo);
  return [...mods.map((m) => (m === "Mod" ? (apple ? "Cmd" : "Ctrl") : m === "Alt" && apple ? "Option" : m)), key];
}

export function comboLabel(combo: string, apple: boolean): string {
  return comboParts(combo, apple).join("+");
}

export function isApplePlatform(nav: { platform?: string; userAgent?: string } | undefined = typeof navigator === "undefined" ? undefined : navigator): boolean {
  const text = nav?.platform || nav?.userAgent || "";
  return /mac|iphone|ipad/i.test(text);
}

// ---- the user's overrides ----

type ShortcutSettings = Pick<Settings, "shortcuts" | "shortcutDefaultsVersion" | "services">;

function overrides(settings: ShortcutSettings | null | undefined): Record<string, string | null> {
  const m = settings?.shortcuts;
  return m && typeof m === "object" ? m : {};
}

export function hasShortcutOverride(settings: ShortcutSettings | null | undefined, id: string): boolean {
  return Object.prototype.hasOwnProperty.call(overrides(settings), id);
}

export function effectiveCombo(id: string, settings: ShortcutSettings | null | undefined): string | null {
  const map = overrides(settings);
  if (Object.prototype.hasOwnProperty.call(map, id)) {
    const v = map[id];
    return typeof v === "string" && v !== "" ? normaliseCombo(v) || null : null;
  }
  return shortcutAction(id)?.defaultCombo ?? null;
}

export type ComboMap = Map<string, string[]>;

function push(map: ComboMap, combo: string, id: string) {
  const list = map.get(combo);
  if (list) list.push(id);
  else map.set(combo, [id]);
}

export function comboMap(settings: ShortcutSettings | null | undefined): ComboMap {
  const map: ComboMap = new Map();
  for (const x of SHORTCUT_ACTIONS) {
    const combo = effectiveCombo(x.id, settings);
    if (combo) push(map, combo, x.id);
  }
  return map;
}

export function altComboMap(settings: ShortcutSettings | null | undefined, main: ComboMap): ComboMap {
  const map: ComboMap = new Map();
  for (const x of SHORTCUT_ACTIONS) {
    if (!x.altCombos || hasShortcutOverride(settings, x.id)) continue;
    for (const combo of x.altCombos) if (!main.has(combo)) push(map, combo, x.id);
  }
  return map;
}

export function activeAltCombos(id: string, settings: ShortcutSettings | null | undefined, apple: boolean): string[] {
  const x = shortcutAction(id);
  if (!x?.altCombos || hasShortcutOverride(settings, id)) return [];
  const alt = altComboMap(settings, comboMap(settings));
  return x.altCombos.filter((c) => alt.get(c)?.includes(id)).map((c) => comboLabel(c, apple));
}

// The overrides map after setting one action: an entry equal to the default is deleted.
export function withShortcut(settings: ShortcutSettings | null | undefined, id: string, combo: string | null): Record<string, string | null> {
  const next = { ...overrides(settings) };
  const value = combo ? normaliseCombo(combo) || null : null;
  const x = shortcutAction(id);
  if (x && value === x.defaultCombo) delete next[id];
  else next[id] = value;
  return next;
}

export function isShortcutAvailableIn(x: ShortcutAction, settings: ShortcutSettings | null | undefined): boolean {
  return !x.service || isServiceEnabled(settings as Settings, x.service);
}

export function migrateShortcutSettings<T extends ShortcutSettings>(record: T): T {
  const raw = Number(record.shortcutDefaultsVersion ?? 1);
  const version = Number.isFinite(raw) ? raw : 1;
  if (version >= SHORTCUT_DEFAULTS_VERSION) return record;
  const had = record.shortcuts && typeof record.shortcuts === "object" ? record.shortcuts : undefined;
  const map: Record<string, string | null> = { ...(had ?? {}) };
  const usedElsewhere = (combo: string, id: string) =>
    Object.entries(map).some(([other, v]) => other !== id && typeof v === "string" && v !== "" && normaliseCombo(v) === combo);
  const has = (id: string) => Object.prototype.hasOwnProperty.call(map, id);
  if (version < 2 && !has("command-palette") && usedElsewhere("Mod+Shift+P", "command-palette")) map["command-palette"] = "Mod+K";
  for (const [id, combo] of SHORTCUT_DEFAULTS_V3) {
    if (has(id)) continue;
    if (usedElsewhere(normaliseCombo(combo), id)) map[id] = null;
  }
  const out = { ...record, shortcutDefaultsVersion: SHORTCUT_DEFAULTS_VERSION };
  if (had) out.shortcuts = map;
  return out;
}
