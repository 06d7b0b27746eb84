// The optional features of the page, each switched on or off by the user, and the one rule
// that says whether a service is on. Every text here is shown as it stands.
import type { Settings } from "./settings";

export const SERVICE_CATEGORIES = ["Connections", "Terminal", "Files", "AI", "Hosts and sync"] as const;
export type ServiceCategory = (typeof SERVICE_CATEGORIES)[number];

export interface ServiceDef {
  id: string;
  name: string;
  description: string;
  category: ServiceCategory;
  features: readonly string[];
  defaultEnabled: boolean;
}

function service(
  id: string,
  name: string,
  category: ServiceCategory,
  defaultEnabled: boolean,
  description: string,
  features: string[],
): ServiceDef {
  return Object.freeze({ id, name, category, defaultEnabled, description, features: Object.freeze(features) });
}

export const SERVICES: readonly ServiceDef[] = Object.freeze([
  service("ssh-advanced", "Advanced SSH", "Connections", false, "Extra connection options for complex networks and hardware keys.", [
    "Jump hosts (ProxyJump chains)",
    "Agent forwarding",
    "HTTP and SOCKS5 proxies",
    "Shared identities for many hosts and groups",
    "Per-host environment variables and login scripts",
    "SSH certificates; security keys (FIDO2) use System OpenSSH",
    "Connection security details",
  ]),
  service("persistent-sessions", "Persistent sessions", "Connections", false, "Keep remote shells running through dropped connections and sleep.", [
    "Shells run inside tmux (or screen) on the server",
    "Reattach automatically after reconnecting",
    "Per host, or for all hosts by default",
  ]),
  service("tunnels-plus", "Advanced tunnels", "Connections", false, "More port-forwarding types and tunnels that start with a host.", [
    "Remote (-R) and SOCKS (-D) forwarding",
    "Saved tunnels per host that start automatically",
    "X11 forwarding to a local X server",
  ]),
  service("serial-telnet", "Serial and Telnet", "Connections", false, "Connect to network gear and devices over serial ports or Telnet.", [
    "Serial port sessions (baud rate, parity, flow control)",
    "Telnet sessions",
  ]),
  service("session-logging", "Logs and recordings", "Terminal", false, "Save what happens in your sessions.", [
    "Session logs to files, for all sessions or chosen hosts",
    "Recordings you can replay",
    "Audit log of AI actions",
  ]),
  service("highlights-triggers", "Highlights and triggers", "Terminal", false, "Colour important output and react to it automatically.", [
    "Keyword highlighting",
    "Triggers that notify, play a sound or send input",
  ]),
  service("terminal-io", "Images and transfers in the terminal", "Terminal", false, "Show pictures and send or receive files right in the terminal.", [
    "Inline images (sixel and iTerm2 images) from tools such as img2sixel, chafa and imgcat",
    "Send and receive files with trz and tsz (trzsz) on any session",
    "Send and receive files with rz and sz (ZMODEM) on built-in SSH sessions",
    "Pick the files to send or the folder to save into, with progress and cancel",
  ]),
  service("smart-input", "Smart input", "Terminal", false, "Help while you type commands.", [
    "Autocomplete from history, paths and snippets (Tab or Right arrow)",
    "Plain English to command (Ctrl+I)",
    "Next-command suggestions",
    "Explain or fix failed commands",
  ]),
  service("file-sync", "Folder sync", "Files", false, "Compare and sync local and remote folders side by side.", [
    "Side-by-side local and remote folders",
    "Compare by size and time, or by checksum",
    "Upload, download or mirror, with a preview of every change",
  ]),
  service("agent-hub", "Agent hub", "AI", false, "See and answer your AI coding agents without reading raw terminal output.", [
    "Live status of Claude Code, Codex, Gemini CLI, Aider and other agents in your terminals",
    '"Needs you" alerts with badges and desktop notifications',
    "Dashboard of agents on every host, with quick replies and approvals",
    "Focus view: a calm summary instead of raw terminal output",
    "Resume agents running in tmux and recent conversations",
    "Readable, searchable transcripts (secrets hidden)",
    "Prompt composer (Ctrl+G)",
    "Structured mode (ACP): a chat view with exact status and approvals for Claude, Codex, Gemini and OpenCode",
  ]),
  service("agent-workflows", "Agent workflows", "AI", false, "Run and review agent work at scale.", [
    "Parallel agents in git worktrees, inside tmux",
    "Review agent changes with line comments, then commit, push or open a PR",
    "Task board that follows your agents",
    "Scheduled headless agent runs (while Quenvel is open, or in the host crontab)",
    "Plan review with comments",
    "Viruz across all open sessions (opt-in)",
  ]),
  service(
    "stack-harnesses",
    "Stack harnesses",
    "AI",
    false,
    "Rules, settings and checks that make AI coding agents build the way an expert in your stack would.",
    [
      "Detects the stack of a project folder (Laravel, WordPress, Next.js...) and suggests a harness",
      "Writes agent rules, settings and commands into the project, merged with what is already there",
      "Preview of every change before writing, with permissions and hooks called out",
      "Update or remove cleanly: only what the harness added is taken out",
      "Checks as one-click buttons with pass or fail, and stack commands in Session tools",
      "Newer harness versions from a signed online catalogue",
    ],
  ),
  service("ai-guard", "AI guardrails", "AI", true, "Safety checks for anything sent to or suggested by AI.", [
    "Hide secrets before sending to AI",
    "Flag risky commands and always confirm them",
  ]),
  service("ai-usage", "AI usage and limits", "AI", false, "Track what AI costs and handle usage limits.", [
    "Token and cost tracking, per day, source, project and host",
    "Claude Code and Codex cost on your hosts, read from their logs (with Agent hub)",
    "Daily and monthly budgets with alerts at 80% and 100%",
    "Usage-limit countdown and retry",
  ]),
  service("voice-dictation", "Voice dictation", "AI", false, "Dictate commands and prompts by voice.", [
    "Dictate into terminals and the Viruz composer with a shortcut (Ctrl+Shift+Space) or a mic button",
    "Enter inserts the text without running or sending it; Esc cancels",
    "Speech recognised on this computer (whisper.cpp) or by OpenAI, Gemini or Grok",
    "Model downloads, microphone choice, language and hold to talk in Settings",
  ]),
  service("web-preview", "Web preview", "Hosts and sync", false, "Open a web app running on a server in a built-in browser.", [
    "Open a server port through an automatic tunnel, or any address",
    "Browser window with address bar, back, forward, reload and device sizes",
    "Screenshots, saved or attached to Viruz",
  ]),
  service("host-discovery", "Cloud and containers", "Hosts and sync", false, "Find servers and containers automatically.", [
    "Import servers from AWS EC2, DigitalOcean, Hetzner Cloud, Linode and Vultr",
    "Refresh imported hosts: new addresses, servers that are gone",
    "Docker containers and Kubernetes pods of a connected host",
    "Open a shell in a container or pod in a new pane",
  ]),
  service("server-health", "Server health", "Hosts and sync", false, "CPU, memory, disk and processes for the connected host.", [
    "Health view in session tools: CPU, memory, swap, disks, network, load and uptime",
    "Process list with filter, stop and kill",
    "Reads the server only while the view is open",
  ]),
  service(
    "device-sync",
    "Sync between devices",
    "Hosts and sync",
    false,
    "End-to-end encrypted sync of hosts and the vault. Part of Cloud sync and backup.",
    [
      "Computers sign in with your email (with Cloud sync and backup); phones pair with a QR code or a short code",
      "Hosts, groups, snippets, chosen settings and the vault",
      "Encrypted before it leaves your device; the mailbox only stores what it cannot read",
      "Your own mailbox: a small PHP script on your web hosting",
      "Device list: rename, remove (replaces the sync key)",
    ],
  ),
  service(
    "cloud-backup",
    "Cloud sync and backup",
    "Hosts and sync",
    false,
    "An end-to-end encrypted backup of your whole setup, and with Sync between devices the same setup on all your computers.",
    [
      "Hosts, groups, snippets, settings, workspaces and the whole vault",
      "Encrypted on this computer; the server only stores what it cannot read",
      "Found by your email; signing in on a new computer also needs your master password and Secret Key, or your recovery phrase",
      "Backs up after changes and daily while the vault is unlocked; keeps earlier versions",
      "Status next to the Vault button: backed up and in sync, waiting, paused, or what went wrong",
    ],
  ),
  service("teams", "Teams", "Hosts and sync", false, "Share hosts with teammates without sharing personal passwords.", [
    "Shared team vaults on the same mailbox, end-to-end encrypted",
    "Invite by code; owners and members",
    "Share hosts and snippets; credentials only when placed in the team vault",
    "Removing a member replaces the team key",
  ]),
]);

const BY_ID: ReadonlyMap<string, ServiceDef> = new Map(SERVICES.map((s) => [s.id, s]));

export function serviceById(id: string): ServiceDef | undefined {
  return BY_ID.get(id);
}

// A stored null counts as not chosen; any other stored value counts by its truth.
export function isServiceEnabled(settings: Settings | null | undefined, id: string): boolean {
  const def = BY_ID.get(id);
  if (!def) return false;
  const stored = settings?.services?.[id] as unknown;
  return stored === undefined || stored === null ? def.defaultEnabled : Boolean(stored);
}

// How many services are on.
export function servicesOnCount(settings: Settings | null | undefined): number {
  return SERVICES.filter((s) => isServiceEnabled(settings, s.id)).length;
}

// The `services` map with one key set; every other key, known or not, stays as it was.
export function withServiceSet(settings: Settings | null | undefined, id: string, on: boolean): Record<string, boolean> {
  const map = settings?.services;
  return { ...(typeof map === "object" && map !== null && !Array.isArray(map) ? map : {}), [id]: on };
}

