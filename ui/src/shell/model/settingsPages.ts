// The pages of the settings dialog, which of them are listed, and the sections other parts of
// the page jump to.
export type SettingsPageId =
  | "appearance"
  | "terminal"
  | "connections"
  | "shortcuts"
  | "security"
  | "ai"
  | "accessibility"
  | "services"
  | "updates";

export interface SettingsPage {
  id: SettingsPageId;
  label: string;
  // A lucide icon name.
  icon: string;
}

export const SETTINGS_PAGES: readonly SettingsPage[] = Object.freeze([
  { id: "appearance", label: "Appearance", icon: "palette" },
  { id: "terminal", label: "Terminal", icon: "square-terminal" },
  { id: "connections", label: "Connections", icon: "network" },
  { id: "shortcuts", label: "Keyboard shortcuts", icon: "keyboard" },
  { id: "security", label: "Vault and sync", icon: "shield-check" },
  { id: "ai", label: "AI", icon: "sparkles" },
  { id: "accessibility", label: "Accessibility", icon: "accessibility" },
  { id: "services", label: "Services", icon: "blocks" },
  { id: "updates", label: "Updates", icon: "refresh-cw" },
]);

export const DEFAULT_SETTINGS_PAGE: SettingsPageId = "appearance";

// Pages with at least one section in this build; an empty page would look broken.
const PAGES_WITH_SECTIONS: ReadonlySet<SettingsPageId> = new Set<SettingsPageId>([
  "appearance",
  "terminal",
  "connections",
  "shortcuts",
  "security",
  "accessibility",
  "services",
  "updates",
  "ai",
]);

const AI_PAGE_SERVICES = ["smart-input", "voice-dictation", "agent-hub"] as const;
// The services of the AI page whose sections this build has; the page lists only with one of them on.
const AI_SECTIONS_BUILT: ReadonlySet<string> = new Set(["smart-input", "voice-dictation", "agent-hub"]);

export function listedSettingsPages(serviceOn: (id: string) => boolean): SettingsPage[] {
  return SETTINGS_PAGES.filter((p) => {
    if (!PAGES_WITH_SECTIONS.has(p.id)) return false;
    return p.id !== "ai" || AI_PAGE_SERVICES.some((id) => AI_SECTIONS_BUILT.has(id) && serviceOn(id));
  });
}

export function shownSettingsPage(wanted: SettingsPageId, listed: readonly SettingsPage[]): SettingsPageId {
  return listed.some((p) => p.id === wanted) ? wanted : DEFAULT_SETTINGS_PAGE;
}

export function isSettingsPageId(v: unknown): v is SettingsPageId {
  return SETTINGS_PAGES.some((p) => p.id === v);
}

// Element ids of sections that other parts open the settings at, with the page of each.
export const SECTION_PAGES: Readonly<Record<string, SettingsPageId>> = Object.freeze({
  "settings-highlights": "terminal",
  "settings-logging": "terminal",
  "settings-pane-indicators": "terminal",
  "settings-terminal-behaviour": "terminal",
  "settings-terminal-profiles": "appearance",
  "settings-terminal-io": "terminal",
  "settings-shortcuts": "shortcuts",
  "voice-dictation-settings": "ai",
  "settings-agent-hub": "ai",
  "settings-smart-input": "ai",
  "settings-accessibility": "accessibility",
});
