// What the settings search looks through: a fixed entry per setting of the dialog's sections,
// an entry per keyboard action once the shortcuts page exists, and an entry per service.
import type { Settings } from "./settings";
import type { SettingsPageId } from "./settingsPages";
import { SERVICES, isServiceEnabled } from "./services";

export interface SettingsSearchEntry {
  id: string;
  page: SettingsPageId;
  section?: string;
  label: string;
  hint?: string;
  keywords?: readonly string[];
  // The service the setting belongs to.
  service?: string;
}

function row(
  page: SettingsPageId,
  section: string,
  id: string,
  label: string,
  hint: string,
  keywords: string[],
  service?: string,
): SettingsSearchEntry {
  return Object.freeze({ id, page, section, label, ...(hint ? { hint } : {}), keywords: Object.freeze(keywords), ...(service ? { service } : {}) });
}

// Every setting of every section, in the order the search lists equal matches.
export const SETTINGS_INDEX: readonly SettingsSearchEntry[] = Object.freeze([
  row("appearance", "Appearance", "ui-font-size", "Interface font size", "", ["text size", "zoom", "bigger", "smaller", "scale"]),
  row("appearance", "Appearance", "ui-density", "Density", "", ["spacing", "compact", "spacious", "padding"]),
  row("appearance", "Appearance", "monochrome", "Black and white mode", "Show the interface and terminal output in greyscale", ["greyscale", "monochrome", "colourless"]),
  row("appearance", "Terminal", "terminal-theme", "Theme", "", ["terminal theme", "colour scheme", "dark", "light", "solarized", "dracula"]),
  row("appearance", "Terminal", "terminal-colours", "Customise colours", "", ["colour", "ansi", "background", "foreground", "palette"]),
  row("appearance", "Terminal", "terminal-font", "Font", "", ["terminal font", "typeface", "monospace", "custom font"]),
  row("appearance", "Terminal", "terminal-font-weight", "Font weight", "", ["thin", "light", "regular"]),
  row("appearance", "Terminal", "terminal-bold", "Bold text", "", ["font weight", "bold"]),
  row("appearance", "Terminal", "terminal-font-size", "Font size", "", ["terminal text size", "zoom"]),
  row("appearance", "Terminal", "terminal-line-height", "Line height", "", ["line spacing"]),
  row("appearance", "Terminal", "terminal-letter-spacing", "Letter spacing", "", ["character spacing", "tracking"]),
  row("appearance", "Terminal", "terminal-cursor", "Cursor", "", ["cursor style", "block", "bar", "underline"]),
  row("appearance", "Terminal", "terminal-cursor-blink", "Blinking cursor", "The cursor blinks while the terminal has the keyboard", ["blink"]),
  row("terminal", "Terminal", "default-shell", "Default local shell", "Used when opening a local folder", ["powershell", "bash", "git bash", "wsl", "cmd", "command prompt"]),
  row("terminal", "Terminal", "session-restore", "When Quenvel starts", "", ["restore", "reopen", "startup", "sessions"]),
  row("terminal", "Terminal", "session-close", "When closing a session", "", ["background", "keep running", "close", "ask"]),
  row("terminal", "Terminal", "sound", "Sound on completion", "Play a short chime when a task or command finishes", ["chime", "beep", "notify"]),
  row("appearance", "Terminal profiles", "terminal-profiles", "Terminal profiles", "Per-host looks such as a red banner for production", ["profile", "production", "staging", "banner", "accent", "per host", "encoding"]),
  row("appearance", "Terminal profiles", "terminal-group-defaults", "Group defaults", "", ["profile", "group", "default profile"]),
  row("terminal", "Behaviour", "scrollback", "Scrollback", "Lines kept for scrolling back in each terminal", ["history", "buffer", "lines", "memory"]),
  row("terminal", "Behaviour", "copy-on-select", "Copy on select", "", ["clipboard", "selection", "copy"]),
  row("terminal", "Behaviour", "terminal-bell", "Bell", "", ["beep", "visual bell", "flash", "sound"]),
  row("terminal", "Behaviour", "alt-as-meta", "Alt as Meta", "", ["option as meta", "escape", "emacs", "alt key"]),
  row("terminal", "Behaviour", "paste-warning", "Warn before pasting several lines", "", ["paste", "multi-line", "clipboard", "confirm"]),
  row("terminal", "Behaviour", "ctrl-scroll-zoom", "Ctrl+scroll zoom", "", ["zoom", "font size", "mouse wheel"]),
  row("terminal", "Behaviour", "ligatures", "Font ligatures", "", ["ligature", "fira code", "programming font"]),
  row("terminal", "Clipboard and images", "osc52", "Programs copying to the clipboard", "", ["osc 52", "clipboard", "tmux", "vim", "copy"]),
  row("terminal", "Clipboard and images", "image-memory", "Memory for inline images", "", ["sixel", "images", "pictures", "iterm"], "terminal-io"),
  row("terminal", "Tabs and panes", "server-titles", "Show titles set by the server", "", ["window title", "tab title", "osc"]),
  row("terminal", "Tabs and panes", "bell-taskbar", "Flash the taskbar on a bell", "", ["bell", "attention", "notify", "taskbar"]),
  row("terminal", "Session tools", "tool-packs", "Session tools", "Command packs shown under Tools in each terminal's side panel", ["command packs", "docker", "cpanel", "wordpress"]),
  row("terminal", "Highlights and triggers", "highlights", "Highlights and triggers", "", ["highlight", "keyword", "colour", "regex", "trigger", "notify"], "highlights-triggers"),
  row("terminal", "Logs and recordings", "auto-log", "Log sessions automatically", "", ["logging", "session log", "record"], "session-logging"),
  row("terminal", "Logs and recordings", "log-timestamps", "Timestamps", "Start each line of a text log with the time", ["time", "log"], "session-logging"),
  row("terminal", "Logs and recordings", "audit-ai", "Audit log of AI actions", "", ["zuziz", "audit", "log"], "session-logging"),
  row("terminal", "Logs and recordings", "log-folder", "Folder", "", ["logs folder", "location", "directory"], "session-logging"),
  row("connections", "Connection", "auto-reconnect", "Reconnect automatically", "Retry when an SSH or network connection drops", ["retry", "dropped", "reconnect"]),
  row("connections", "Connection", "reconnect-first", "First retry after", "", ["reconnect delay", "interval"]),
  row("connections", "Connection", "reconnect-window", "Keep trying for", "", ["reconnect", "timeout", "minutes"]),
  row("connections", "ssh:// links", "ssh-links", "ssh:// links", "Open ssh:// links from the browser and other apps in Quenvel", ["url", "protocol handler", "deep link", "default app", "browser"]),
  row("connections", "Advanced tunnels", "x11-display", "X server for X11 forwarding", "", ["x11", "display", "vcxsrv", "x410"], "tunnels-plus"),
  row("connections", "Persistent sessions", "persistent-default", "Use for all hosts", "", ["tmux", "screen", "persistent", "reattach"], "persistent-sessions"),
  row("security", "Credentials", "master-password", "Master password", "", ["vault", "encryption", "encrypt", "password"]),
  row("security", "Credentials", "vault-auto-lock", "Lock automatically", "", ["vault", "idle", "timeout", "auto lock"]),
  row("security", "Cloud sync and backup", "cloud-sync", "Cloud sync and backup", "", ["backup", "sync", "devices", "encrypted", "restore"]),
  row("security", "Teams", "teams", "Teams", "", ["share hosts", "team"], "teams"),
  row("ai", "Smart input", "autocomplete", "Autocomplete", "", ["completion", "suggest", "history"], "smart-input"),
  row("ai", "Smart input", "next-command", "Next-command suggestions", "", ["suggest", "ghost text"], "smart-input"),
  row("ai", "Smart input", "ai-next-command", "Ask AI when history has no suggestion", "", ["ai", "zuziz", "suggest"], "smart-input"),
  row("ai", "Smart input", "explain-failures", "Explain failed commands", "", ["error", "fix", "zuziz"], "smart-input"),
  row("ai", "Smart input", "shell-integration", "Shell integration", "", ["osc 133", "exit status", "markers"], "smart-input"),
  row("ai", "Voice dictation", "dictation-engine", "Engine", "", ["speech", "whisper", "voice", "dictation"], "voice-dictation"),
  row("ai", "Voice dictation", "dictation-language", "Language", "", ["speech language", "voice"], "voice-dictation"),
  row("ai", "Voice dictation", "dictation-hold", "Hold to talk", "", ["push to talk", "voice"], "voice-dictation"),
  row("ai", "Voice dictation", "dictation-microphone", "Microphone", "", ["input device", "mic", "voice"], "voice-dictation"),
  row("ai", "Agent hub", "agent-alerts", "Alert me when an agent", "", ["agent", "alerts", "needs input", "approval"], "agent-hub"),
  row("ai", "Agent hub", "agent-notify", "Desktop notification", "Clicking it brings the agent's session to the front", ["agent", "alerts", "notification"], "agent-hub"),
  row("ai", "Agent hub", "agent-sound", "Sound", "A short chime with each alert", ["agent", "alerts", "chime"], "agent-hub"),
  row("ai", "Agent hub", "agent-quiet", "Quiet while I'm looking", "", ["agent", "alerts", "focus"], "agent-hub"),
  row("ai", "Agent hub", "agent-focus-view", "Open agents in focus view", "", ["agent", "focus view"], "agent-hub"),
  row("ai", "Agent hub", "agent-transcripts", "Save transcripts", "", ["agent", "conversation", "history"], "agent-hub"),
  row("ai", "Agent hub", "agent-alert-targets", "Alerts outside the app", "", ["agent", "alerts", "ntfy", "webhook", "slack", "discord", "push"], "agent-hub"),
  row("ai", "Agent hub", "agent-exact-status", "Exact status (hooks)", "", ["agent", "hooks", "status"], "agent-hub"),
  row("ai", "Agent hub", "agent-phone", "Show agents on my phone", "", ["agent", "phone", "mobile"], "agent-hub"),
  row("accessibility", "Accessibility", "screen-reader", "Screen reader mode", "Terminals keep text a screen reader can read, and connection changes are announced", ["accessibility", "nvda", "jaws", "voiceover", "narrator", "blind", "aria"]),
  row("accessibility", "Accessibility", "minimum-contrast", "Minimum contrast", "Lightens or darkens terminal text that is hard to read on its background", ["accessibility", "contrast ratio", "readability", "low vision", "wcag"]),
  row("accessibility", "Accessibility", "reduced-motion", "Reduce motion", "Turns off animations", ["accessibility", "animation", "motion sickness", "vestibular"]),
  row("updates", "Updates", "auto-updates", "Check for updates automatically", "", ["update", "version", "upgrade"]),
]);

// The sections the dialog shows in this build, by page and title. An entry of a section still
// to come is left out, or the search would lead to nothing.
const PLACED_SECTIONS: ReadonlySet<string> = new Set([
  "appearance/Appearance",
  "appearance/Terminal",
  "appearance/Terminal profiles",
  "terminal/Terminal",
  "terminal/Tabs and panes",
  "terminal/Behaviour",
  "terminal/Session tools",
  "terminal/Clipboard and images",
  "terminal/Highlights and triggers",
  "terminal/Logs and recordings",
  "connections/Connection",
  "connections/ssh:// links",
  "connections/Advanced tunnels",
  "connections/Persistent sessions",
  "security/Credentials",
  "security/Cloud sync and backup",
  "security/Teams",
  "accessibility/Accessibility",
  "updates/Updates",
  "ai/Smart input",
  "ai/Voice dictation",
  "ai/Agent hub",
]);
// Rows of a placed section whose settings are not built yet.
const ROWS_TO_COME: ReadonlySet<string> = new Set<string>();
function isPlacedEntry(e: SettingsSearchEntry): boolean {
  return PLACED_SECTIONS.has(e.page + "/" + e.section) && !ROWS_TO_COME.has(e.id);
}

// What the index needs of a keyboard action.
export interface IndexedShortcut {
  id: string;
  label: string;
  group: string;
  service?: string;
}

// The index of one search: rebuilt each time, so the shortcut and service entries follow the
// settings. `shortcuts` is null while the shortcuts page does not exist.
export function settingsSearchIndex(
  settings: Settings,
  shortcuts: readonly IndexedShortcut[] | null,
  placed: (e: SettingsSearchEntry) => boolean = isPlacedEntry,
): SettingsSearchEntry[] {
  const entries: SettingsSearchEntry[] = SETTINGS_INDEX.filter(placed);
  if (shortcuts) {
    entries.push({ id: "settings-shortcuts", page: "shortcuts", label: "Keyboard shortcuts", keywords: ["keys", "hotkeys", "keybindings", "rebind"] });
    for (const a of shortcuts) {
      entries.push({
        id: "shortcut:" + a.id,
        page: "shortcuts",
        section: a.group,
        label: a.label,
        keywords: ["shortcut", "key", "hotkey"],
        ...(a.service && !isServiceEnabled(settings, a.service) ? { service: a.service } : {}),
      });
    }
  }
  for (const s of SERVICES) {
    entries.push({ id: "service:" + s.id, page: "services", section: s.category, label: s.name, hint: s.description, keywords: ["service", ...s.features] });
  }
  return entries;
}
