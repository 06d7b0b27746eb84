// What the command palette lists, in listing order (which breaks ties in ranking): hosts and
// background sessions, workspaces, layouts, tools, settings, then the entries that follow
// the query (an address to connect to, favourites, recent connections, local terminals).
// Entries of features this build does not have yet (Viruz, snippets, agents) are added by those
// features.
import type { ReactNode } from "react";
import {
  AppWindow,
  ArrowDown,
  ArrowUp,
  Blocks,
  Circle,
  CodeXml,
  Columns2,
  EyeOff,
  FileCode,
  Folder,
  FolderOpen,
  FileSearch,
  FileText,
  FolderSync,
  Grid2x2,
  Highlighter,
  Keyboard,
  Layers,
  ListEnd,
  Lock,
  Magnet,
  Mic,
  Move,
  Network,
  PanelLeft,
  Pencil,
  Plus,
  RadioTower,
  RefreshCw,
  RotateCcwClock,
  Rows2,
  ScrollText,
  Search,
  Server,
  Sparkles,
  Settings as SettingsIcon,
  Shield,
  ShieldCheck,
  Square,
  SquareTerminal,
  Star,
  Terminal,
  TextSearch,
  Zap,
  Globe,
  Bot,
} from "lucide-react";
import { fileEditorPanel } from "../../../editor/store/editorStore";
import { zuzizPanel } from "../../../copilot/store/zuzizStore";
import { harnessPaletteEntries } from "../../../harnesses/view/palette";
import { previewLauncherStore } from "../../../preview/store/previewStore";
import { StatusDot, type Tone } from "../../../kit/ui";
import type { TerminalStoreState } from "../../../terminal/store/types";
import { useTerminalStore } from "../../../terminal/store";
import { backgroundSessions, sessionAddress } from "../../../terminal/model/background";
import { openFindBar } from "../../../terminal/store/findState";
import { copyCommandOutput, jumpToCommand, shellIntegrationDialog } from "../../../terminal/store/shellIntegration";
import type { Broadcast } from "../../../terminal/store/broadcast";
import { useInputBroadcast } from "../../../terminal/store/broadcast";
import { isLocalTarget, type SavedHost } from "../../../hosts/model/normalise";
import { formatTargetShort, looksLikeAddress, parseAddress, type AddressTarget } from "../../../hosts/model/address";
import { findSavedHostForTarget, promptQuickConnect, quickConnectTo } from "../../../hosts/store/quickConnect";
import { quickConnectDeps } from "../../../hosts/store/launchServices";
import { relativeTime, type RecentEntry } from "../../../hosts/store/recentConnections";
import { shellLabel, shellOptions, type LocalShell } from "../../../hosts/model/shells";
import type { PaletteEntry } from "../../model/palette";
import { sessionLabel, shownName, type SessionLike } from "../../model/layout/sessionInfo";
import { shownWorkspace } from "../../model/layout/shownWorkspace";
import type { Workspace } from "../../model/workspaces";
import { isLiveAndKeepable } from "../../store/layoutSlice";
import { chooseLayout, layoutChoiceOf, type LayoutChoice } from "../../store/layoutChoice";
import { createWorkspaceByPrompt } from "../../store/globalHandlers";
import { dialogs } from "../../store/dialogs";
import { FolderSyncStore } from "../../../files/sync/store/folderSync";
import { optionalAction } from "../../store/storeAccess";
import { servicesRequest } from "../../store/services";
import { openSettings, openSettingsSection } from "../../store/settingsNav";
import { shortcutKeys } from "../../store/shortcuts";
import { isServiceEnabled } from "../../model/services";
import { isLogging, toggleSessionLog } from "../../../logs/store/logging";
import { useLogsView } from "../../../logs/store/logsView";
import { searchOverlay } from "../../../search/store/searchOverlay";
import { LOGGING_SERVICE } from "../../../logs/model/settings";
import { projectName, projectSessions, sanitiseProjects, sortProjects } from "../../model/projects";
import { vaultStatusLabel, type ProtectionState } from "../../../vault/model/wording";
import { openLaunchDialog } from "../../../agents/store/launch";
import { workflowPaletteEntries } from "../../../agents/workflows/view/palette";
import { hubPaletteEntries } from "../../../agents/hub/view/palette";

export type Entry = PaletteEntry<ReactNode, ReactNode>;

export interface PaletteSources {
  state: TerminalStoreState;
  query: string;
  recents: readonly RecentEntry[];
  shells: readonly LocalShell[];
  broadcast: Broadcast | null;
  voice?: { listening: boolean; toggle: () => void };
  vault?: ProtectionState;
  now: number;
}

const store = () => useTerminalStore.getState();
const sessionsOf = (s: TerminalStoreState) => s.sessions as unknown as Record<string, SessionLike>;

function dot(tone: Tone, label: string, live = false): ReactNode {
  return <StatusDot tone={tone} live={live} label={label} />;
}

const current = <span className="text-2xs text-muted">Current</span>;

export function openSavedHost(host: SavedHost): void {
  if (store().openHost(host)?.kind === "choose") store().openHost(host, { newSession: true });
}

export function hostAddress(h: Pick<SavedHost, "username" | "host" | "port">): string {
  return sessionAddress({ id: "", username: h.username, host: h.host, port: h.port });
}

function shortAddress(h: SavedHost): string {
  const port = typeof h.port === "number" && h.port > 0 ? h.port : 22;
  return formatTargetShort({ username: h.username || undefined, host: h.host ?? "", port });
}

function hostStatus(host: SavedHost, sessions: SessionLike[]): ReactNode {
  const own = sessions.filter((s) => s.hostId === host.id);
  if (own.length === 0) return undefined;
  const connected = own.filter((s) => s.status === "connected");
  if (connected.some((s) => s.isProcessing === true)) return dot("success", "Running", true);
  if (connected.length > 0) return dot("success", "Connected");
  if (own.some((s) => s.status !== "disconnected")) return dot("warning", "Connecting");
  return dot("danger", "Disconnected");
}

function hostEntries(s: TerminalStoreState): Entry[] {
  const sessions = Object.values(sessionsOf(s));
  return s.savedHosts.map((h) => ({
    id: "host-" + h.id,
    group: "Hosts",
    title: h.name ?? "",
    subtitle: hostAddress(h),
    subtitleMono: true,
    keywords: "connect ssh " + (h.group ?? "") + " " + (h.tags ?? []).join(" "),
    icon: (h.protocol ?? "ssh") === "ssh" && isLocalTarget(h.host, h.username) ? <Terminal /> : <Server />,
    aside: hostStatus(h, sessions),
    run: () => openSavedHost(h),
  }));
}

function backgroundEntries(s: TerminalStoreState): Entry[] {
  const list = backgroundSessions(sessionsOf(s), s.workspaces, s.savedHosts);
  return list.map((b) => {
    const same = list.filter((o) => o.label === b.label);
    const n = same.length > 1 ? " (" + (same.indexOf(b) + 1) + ")" : "";
    return {
      id: "background-" + b.id,
      group: "Hosts",
      title: "Bring back " + b.label + n,
      subtitle: b.address,
      subtitleMono: true,
      keywords: "background session reattach show pane ssh",
      icon: <Server />,
      aside: dot(b.tone, b.status + " · in the background", b.live),
      run: () => store().reattachSession(b.id),
    };
  });
}

function keepInBackground(s: TerminalStoreState, w: Workspace | undefined): Entry[] {
  const detach = optionalAction<(id: string) => void>("detachSession");
  const id = s.activeSessionId;
  const session = id ? sessionsOf(s)[id] : undefined;
  if (!detach || !id || !session || !w?.sessionIds.includes(id) || !isLiveAndKeepable(session)) return [];
  const host = s.savedHosts.find((h) => h.id === session.hostId);
  return [
    {
      id: "session-keep-background",
      group: session.isLocalFolder === true ? "Projects" : "Hosts",
      title: "Keep " + sessionLabel(session, host?.name) + " running in the background",
      keywords: "close hide detach pane background session",
      icon: <EyeOff />,
      run: () => detach(id),
    },
  ];
}

// The sessions placed in some workspace; a project's other sessions run in the background.
function placedIds(s: TerminalStoreState): Set<string> {
  return new Set(s.workspaces.flatMap((w) => w.sessionIds));
}

function projectEntries(s: TerminalStoreState): Entry[] {
  const sessions = Object.values(sessionsOf(s));
  const placed = placedIds(s);
  const open = optionalAction<(path: string) => Promise<unknown>>("openLocalProject");
  const folder = optionalAction<(path?: string, shell?: string, workspaceId?: string) => Promise<unknown>>("createLocalFolderSession");
  const entries: Entry[] = sortProjects(sanitiseProjects(s.localProjects)).map((p) => {
    const own = projectSessions(sessions, p.path);
    let aside: ReactNode;
    if (own.length > 0) {
      const connected = own.filter((x) => x.status === "connected");
      const tone: Tone = connected.length > 0 ? "success" : own.some((x) => x.status === "connecting" || x.status === "reconnecting") ? "warning" : "danger";
      const live = connected.some((x) => x.isProcessing === true);
      aside = dot(tone, own.some((x) => !placed.has(x.id)) ? "Running in the background" : "Open", live);
    }
    return {
      id: "project-" + p.path,
      group: "Projects",
      title: "Open project: " + projectName(p),
      subtitle: p.path,
      subtitleMono: true,
      keywords: "local folder project open shell",
      icon: <Folder />,
      aside,
      run: () => void open?.(p.path),
    };
  });
  entries.push({ id: "host-add", group: "Hosts", title: "Add host", keywords: "new server ssh create", icon: <Plus />, run: () => store().setHostManagerOpen(true) });
  if (folder)
    entries.push({
      id: "host-local",
      group: "Hosts",
      title: "Open local folder",
      keywords: "local shell pty project directory terminal",
      icon: <FolderOpen />,
      run: () => void folder(),
    });
  return entries;
}

function workspaceEntries(s: TerminalStoreState, w: Workspace | undefined): Entry[] {
  const known = (x: Workspace) => x.sessionIds.filter((id) => id in s.sessions).length;
  const entries: Entry[] = s.workspaces.map((x) => {
    const n = known(x);
    return {
      id: "ws-" + x.id,
      group: "Workspaces",
      title: x.name,
      subtitle: n === 0 ? "Empty" : n + (n === 1 ? " session" : " sessions"),
      keywords: "switch workspace",
      icon: <Layers />,
      aside: x.id === s.activeWorkspaceId ? current : undefined,
      run: () => store().setActiveWorkspace(x.id),
    };
  });
  entries.push({ id: "ws-new", group: "Workspaces", title: "New workspace", keywords: "create add", icon: <Plus />, run: createWorkspaceByPrompt });
  if (w)
    entries.push({
      id: "ws-rename",
      group: "Workspaces",
      title: "Rename workspace",
      subtitle: w.name,
      icon: <Pencil />,
      run: () =>
        void dialogs.prompt({ title: "Rename workspace", defaultValue: w.name, inputLabel: "Name", confirmText: "Rename" }).then((answer) => {
          const name = answer?.trim();
          if (name && name !== w.name) store().renameWorkspace(w.id, name);
        }),
    });
  return entries;
}

const LAYOUTS: { id: string; title: string; keywords: string; icon: ReactNode; value: LayoutChoice }[] = [
  { id: "layout-single", title: "Single pane", keywords: "layout maximize one", icon: <Square />, value: "single" },
  { id: "layout-split-h", title: "Side by side", keywords: "split horizontal columns vertical", icon: <Columns2 />, value: "split-h" },
  { id: "layout-split-v", title: "Stacked", keywords: "split vertical rows horizontal", icon: <Rows2 />, value: "split-v" },
  { id: "layout-grid", title: "2×2 grid", keywords: "quad four grid 2x2", icon: <Grid2x2 />, value: "grid-2x2" },
  { id: "layout-free", title: "Free-floating windows", keywords: "free move cascading drag windows", icon: <Move />, value: "free" },
  { id: "layout-tabs", title: "Tabs", keywords: "tabs tabbed one at a time full size", icon: <AppWindow />, value: "tabs" },
];

function layoutEntries(s: TerminalStoreState, w: Workspace | undefined): Entry[] {
  const value = w ? layoutChoiceOf(w, w.sessionIds.filter((id) => id in s.sessions).length) : null;
  const entries: Entry[] = LAYOUTS.map((l) => ({
    id: l.id,
    group: "Layout",
    title: l.title,
    keywords: l.keywords,
    icon: l.icon,
    aside: value === l.value ? current : undefined,
    run: () => w && chooseLayout(w, l.value),
  }));
  if (w?.layoutMode === "cascading")
    entries.push(
      { id: "layout-cascade", group: "Layout", title: "Cascade windows", keywords: "arrange diagonal tidy", icon: <Layers />, run: () => store().autoCascadeWindows(w.id) },
      {
        id: "layout-snap",
        group: "Layout",
        title: s.snapToGrid ? "Turn off window snapping" : "Turn on window snapping",
        keywords: "snap magnet edges",
        icon: <Magnet />,
        run: () => store().toggleSnapToGrid(),
      },
    );
  entries.push({
    id: "layout-sidebar",
    group: "Layout",
    title: s.isSidebarOpen ? "Hide sidebar" : "Show sidebar",
    keywords: "toggle hosts panel",
    icon: <PanelLeft />,
    run: () => store().toggleSidebar(),
  });
  return entries;
}

function toolEntries(src: PaletteSources, w: Workspace | undefined, active: SessionLike | undefined): Entry[] {
  const { state: s, broadcast } = src;
  const entries: Entry[] = [];
  const on = !!w && broadcast?.workspaceId === w.id;
  entries.push({
    id: "tool-broadcast",
    group: "Tools",
    title: on ? "Stop broadcasting input" : "Broadcast input to all panes in this workspace",
    keywords: "multi exec keystrokes send all synchronize panes",
    icon: <RadioTower />,
    aside: on ? <span className="text-2xs text-danger">{"On · " + broadcast.targets.length}</span> : undefined,
    run: () => {
      if (on) useInputBroadcast.getState().stop();
      else if (w) useInputBroadcast.getState().broadcastAll(w.id, w.sessionIds.filter((id) => id in store().sessions));
    },
  });
  if (active)
    entries.push({
      id: "tool-reconnect",
      group: "Tools",
      title: "Reconnect session",
      subtitle: shownName(active),
      keywords: "retry connection",
      icon: <RefreshCw />,
      run: () => store().reconnectSession(active.id),
    });
  entries.push({
    id: "tool-editor",
    group: "Tools",
    title: "Remote editor",
    keywords: "ide files code open edit",
    icon: <FileCode />,
    run: () => fileEditorPanel.getState().setOpen(true),
  });
  entries.push({
    id: "tool-tunnels",
    group: "Tools",
    title: "Port forwarding",
    keywords: "tunnel ssh -l socks forward",
    icon: <Network />,
    run: () => store().setPortForwardOpen(true),
  });
  entries.push({
    id: "tool-snippets",
    group: "Tools",
    title: "Snippets",
    keywords: "commands library recipes",
    icon: <CodeXml />,
    run: () => store().setSnippetDrawerOpen(true),
  });
  entries.push({ id: "tool-hosts", group: "Tools", title: "Manage hosts", keywords: "servers edit import", icon: <Server />, run: () => store().setHostManagerOpen(true) });
  entries.push(vaultEntry(src.vault));
  entries.push({
    id: "tool-zuziz",
    group: "Tools",
    title: zuzizPanel.getState().isOpen ? "Hide Viruz" : "Show Viruz",
    keywords: "ai assistant copilot agent chat",
    icon: <Bot />,
    run: () => zuzizPanel.getState().toggleOpen(),
  });
  entries.push({
    id: "tool-zuziz-settings",
    group: "Tools",
    title: "Viruz settings",
    keywords: "ai copilot model provider api key",
    icon: <Sparkles />,
    run: () => zuzizPanel.getState().setSettingsModalOpen(true),
  });
  if (isServiceEnabled(s.settings, "agent-hub"))
    entries.push({
      id: "tool-launch-agent",
      group: "Tools",
      title: "Launch agent",
      keywords: "llm claude codex gemini aider install",
      icon: <Bot />,
      run: () => openLaunchDialog(),
    });
  if (isServiceEnabled(s.settings, "agent-hub")) entries.push(...hubPaletteEntries());
  if (isServiceEnabled(s.settings, "agent-workflows")) entries.push(...workflowPaletteEntries());
  if (isServiceEnabled(s.settings, "stack-harnesses")) entries.push(...harnessPaletteEntries());
  entries.push({
    id: "tool-services",
    group: "Tools",
    title: "Services",
    keywords: "features add-ons optional enable disable modules",
    icon: <Blocks />,
    run: () => servicesRequest.getState().show(),
  });
  if (isServiceEnabled(s.settings, "file-sync")) entries.push(folderSyncEntry(active));
  if (src.voice) {
    const voice = src.voice;
    entries.push({
      id: "tool-voice",
      group: "Tools",
      title: voice.listening ? "Stop voice commands" : "Voice commands",
      keywords: "speech microphone dictate",
      icon: <Mic />,
      run: voice.toggle,
    });
  }
  entries.push({
    id: "general-settings",
    group: "General",
    title: "Settings",
    keywords: "preferences appearance font theme density",
    icon: <SettingsIcon />,
    shortcut: shortcutKeys("settings", s.settings),
    run: openSettings,
  });
  if (active)
    entries.push({
      id: "term-find",
      group: "Tools",
      title: "Find in terminal",
      subtitle: shownName(active),
      keywords: "search scrollback output text",
      icon: <Search />,
      shortcut: shortcutKeys("find", s.settings),
      run: () => openFindBar(active.id),
    });
  if (active) entries.push(...commandMarkEntries(src, active));
  entries.push(...searchEntries(s));
  entries.push(...logEntries(s, active));
  if (isServiceEnabled(s.settings, "web-preview"))
    entries.push({
      id: "web-preview",
      group: "Tools",
      title: "Web preview",
      subtitle: active ? shownName(active) : undefined,
      keywords: "browser localhost port dev server tunnel screenshot",
      icon: <Globe />,
      shortcut: shortcutKeys("web-preview", s.settings),
      run: () => previewLauncherStore.getState().show(active?.id),
    });
  if (isServiceEnabled(s.settings, "highlights-triggers"))
    entries.push({
      id: "highlights-settings",
      group: "General",
      title: "Highlights and triggers",
      keywords: "highlight keyword colour color trigger rules regex",
      icon: <Highlighter />,
      run: () => openSettingsSection("settings-highlights"),
    });
  entries.push({
    id: "shortcuts-settings",
    group: "General",
    title: "Keyboard shortcuts",
    keywords: "keys keybindings hotkeys rebind",
    icon: <Keyboard />,
    run: () => openSettingsSection("settings-shortcuts"),
  });
  return entries;
}

function vaultEntry(vault: ProtectionState | undefined): Entry {
  const status = vault ? vaultStatusLabel(vault) : undefined;
  const encrypted = vault?.mode === "encrypted";
  return {
    id: "tool-vault",
    group: "Tools",
    title: "Vault",
    subtitle: status,
    keywords: "credentials passwords keys master password security",
    icon: encrypted ? vault.isUnlocked ? <ShieldCheck /> : <Lock /> : <Shield />,
    run: () => store().setVaultModalOpen(true),
  };
}

function folderSyncEntry(active: SessionLike | undefined): Entry {
  return {
    id: "tool-folder-sync",
    group: "Tools",
    title: "Folder sync",
    subtitle: active ? shownName(active) : undefined,
    keywords: "compare mirror upload download sftp rsync local remote",
    icon: <FolderSync />,
    run: () => {
      if (active?.status !== "connected") void dialogs.alert({ title: "Folder sync", message: "Connect to a host first, then open Folder sync." });
      else FolderSyncStore.getState().open({ sessionId: active.id, remotePath: typeof active.projectPath === "string" ? active.projectPath : "" });
    },
  };
}

// The entries of the shell's command marks, for the active session.
function commandMarkEntries({ state: s }: PaletteSources, active: SessionLike): Entry[] {
  const subtitle = shownName(active);
  const jump = (id: string, title: string, icon: ReactNode, direction: -1 | 1): Entry => ({
    id,
    group: "Tools",
    title,
    subtitle,
    keywords: "command marks scroll prompt",
    icon,
    shortcut: shortcutKeys(direction < 0 ? "previous-command" : "next-command", s.settings),
    run: () => void jumpToCommand(active.id, direction),
  });
  return [
    {
      id: "term-copy-output",
      group: "Tools",
      title: "Copy last command's output",
      subtitle,
      keywords: "command marks output result clipboard",
      icon: <ListEnd />,
      shortcut: shortcutKeys("copy-command-output", s.settings),
      run: () => void copyCommandOutput(active.id),
    },
    jump("term-previous-command", "Jump to previous command", <ArrowUp />, -1),
    jump("term-next-command", "Jump to next command", <ArrowDown />, 1),
    {
      id: "term-shell-integration",
      group: "Tools",
      title: "Shell integration",
      subtitle: "Snippets for bash, zsh, fish and PowerShell",
      keywords: "osc 133 command marks prompt exit code cwd bashrc zshrc profile",
      icon: <SquareTerminal />,
      run: () => shellIntegrationDialog.getState().show(active.id),
    },
  ];
}

function searchEntries(s: TerminalStoreState): Entry[] {
  return [
    {
      id: "search-everywhere",
      group: "Tools",
      title: "Search all panes",
      keywords: "search everywhere scrollback output grep find all terminals",
      icon: <TextSearch />,
      shortcut: shortcutKeys("search-everywhere", s.settings),
      run: () => searchOverlay.getState().show("panes"),
    },
    {
      id: "history-search",
      group: "Tools",
      title: "Search command history",
      keywords: "history ctrl+r reverse search previous commands all hosts",
      icon: <RotateCcwClock />,
      shortcut: shortcutKeys("history-search", s.settings),
      run: () => searchOverlay.getState().show("history"),
    },
  ];
}

function logEntries(s: TerminalStoreState, active: SessionLike | undefined): Entry[] {
  if (!isServiceEnabled(s.settings, LOGGING_SERVICE)) return [];
  const entries: Entry[] = [
    { id: "search-logs", group: "Tools", title: "Search session logs", keywords: "search logs saved output audit grep", icon: <FileSearch />, run: () => searchOverlay.getState().show("logs") },
    { id: "logs-open", group: "Tools", title: "Logs and recordings", keywords: "session log recording replay audit history files", icon: <ScrollText />, shortcut: shortcutKeys("logs", s.settings), run: () => useLogsView.getState().show() },
  ];
  if (active) {
    const logging = isLogging(active.id, "log");
    const recording = isLogging(active.id, "cast");
    entries.push(
      { id: "log-toggle", group: "Tools", title: logging ? "Stop logging" : "Start logging", subtitle: shownName(active), keywords: "session log file save output", icon: <FileText />, shortcut: shortcutKeys("toggle-logging", s.settings), run: () => toggleSessionLog(active.id, "log") },
      { id: "rec-toggle", group: "Tools", title: recording ? "Stop recording" : "Start recording", subtitle: shownName(active), keywords: "record asciicast replay session", icon: recording ? <Square /> : <Circle />, shortcut: shortcutKeys("toggle-recording", s.settings), run: () => toggleSessionLog(active.id, "cast") },
    );
  }
  return entries;
}

function connectTo(target: AddressTarget): void {
  void quickConnectTo(quickConnectDeps(useTerminalStore), target);
}

function connectionEntries(src: PaletteSources): Entry[] {
  const { state: s, now } = src;
  const q = src.query.trim();
  const entries: Entry[] = [];
  const parsed = q && looksLikeAddress(q) ? parseAddress(q) : null;
  if (parsed?.ok) {
    const target = parsed.target;
    const saved = findSavedHostForTarget(s.savedHosts, target);
    entries.push({
      id: "quick-connect-target",
      group: "Quick connect",
      pinned: true,
      keywords: q,
      icon: <Zap />,
      ...(saved
        ? { title: "Open " + (saved.name ?? ""), subtitle: shortAddress(saved), subtitleMono: true }
        : { title: "Connect to " + formatTargetShort(target), subtitle: target.username ? "Quick connect" : "Quick connect · asks for a user name" }),
      run: () => connectTo(target),
    });
  }
  if (!q)
    for (const h of s.savedHosts.filter((x) => x.favourite === true))
      entries.push({ id: "favourite-" + h.id, group: "Favourites", title: h.name ?? "", subtitle: shortAddress(h), subtitleMono: true, icon: <Star />, run: () => openSavedHost(h) });
  for (const r of src.recents) {
    if (r.kind === "host") {
      const h = s.savedHosts.find((x) => x.id === r.hostId);
      if (q || !h) continue;
      entries.push({
        id: "recent-host-" + h.id,
        group: "Recent",
        title: h.name ?? "",
        subtitle: shortAddress(h) + " · " + relativeTime(r.at, now),
        icon: <Server />,
        run: () => openSavedHost(h),
      });
      continue;
    }
    const t = parseAddress(r.target);
    if (!t.ok) continue;
    entries.push({
      id: "recent-target-" + r.target,
      group: "Recent",
      title: formatTargetShort(t.target),
      subtitle: "Quick connect · " + relativeTime(r.at, now),
      keywords: "recent ssh connect",
      icon: <RotateCcwClock />,
      run: () => connectTo(t.target),
    });
  }
  const defaultShell = String(s.settings.defaultLocalShell ?? "");
  const options = shellOptions(src.shells, defaultShell);
  entries.push({
    id: "local-terminal",
    group: "Hosts",
    title: "New local terminal",
    subtitle: options.find((o) => o.id === defaultShell)?.label ?? shellLabel(defaultShell),
    keywords: "local shell terminal console home pty",
    icon: <SquareTerminal />,
    shortcut: shortcutKeys("new-local-terminal", s.settings),
    run: () => void store().openLocalTerminal(),
  });
  for (const o of options)
    entries.push({
      id: "local-terminal-" + (o.id || "default"),
      group: "Hosts",
      title: "New local terminal: " + o.label,
      subtitle: o.detail,
      keywords: "local shell terminal console wsl powershell cmd command prompt git bash",
      icon: <SquareTerminal />,
      run: () => void store().openLocalTerminal(o.id),
    });
  entries.push({
    id: "quick-connect",
    group: "Hosts",
    title: "Quick connect…",
    subtitle: "user@host:port",
    keywords: "ssh connect address ip unsaved temporary",
    icon: <Zap />,
    shortcut: shortcutKeys("quick-connect", s.settings),
    run: () => void promptQuickConnect(quickConnectDeps(useTerminalStore)),
  });
  return entries;
}

export function paletteEntries(src: PaletteSources): Entry[] {
  const s = src.state;
  const w = s.workspaces.length > 0 ? shownWorkspace(s.workspaces, s.activeWorkspaceId) : undefined;
  const active = s.activeSessionId ? sessionsOf(s)[s.activeSessionId] : undefined;
  return [
    ...hostEntries(s),
    ...backgroundEntries(s),
    ...keepInBackground(s, w),
    ...projectEntries(s),
    ...workspaceEntries(s, w),
    ...layoutEntries(s, w),
    ...toolEntries(src, w, active),
    ...connectionEntries(src),
  ];
}
