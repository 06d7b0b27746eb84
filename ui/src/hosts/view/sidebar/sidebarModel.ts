// What the hosts sidebar shows, worked out apart from the view: the search and its sections,
// a host's status over its sessions, a project's status label, the quick-connect target of the
// search text, the drop zones by pane count and a free name for a new workspace.
import { looksLikeAddress, parseAddress, type AddressTarget } from "../../model/address";
import { orderedGroupNames } from "../../model/groups";
import { normaliseGroupName, type SavedHost } from "../../model/normalise";
import { findSavedHostForTarget } from "../../store/quickConnect";
import type { DropZone } from "../../../shell/model/layout/dropZone";
import type { Tone } from "../../../kit/display";

export interface SidebarSections {
  favourites: SavedHost[];
  ungrouped: SavedHost[];
  groups: { name: string; hosts: SavedHost[] }[];
}

export function matchesSearch(host: SavedHost, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const fields = [host.name, host.host, host.username, normaliseGroupName(host.group), ...(Array.isArray(host.tags) ? host.tags : [])];
  return fields.some((f) => typeof f === "string" && f.toLowerCase().includes(q));
}

export function sidebarSections(hosts: readonly SavedHost[], query: string, groupOrder: unknown): SidebarSections {
  const searching = query.trim() !== "";
  const shown = hosts.filter((h) => matchesSearch(h, query));
  const names = orderedGroupNames([...new Set(hosts.map((h) => normaliseGroupName(h.group)).filter((g): g is string => !!g))], groupOrder);
  return {
    favourites: searching ? [] : hosts.filter((h) => h.favourite === true),
    ungrouped: shown.filter((h) => normaliseGroupName(h.group) === undefined),
    groups: names.map((name) => ({ name, hosts: shown.filter((h) => normaliseGroupName(h.group) === name) })).filter((g) => !searching || g.hosts.length > 0),
  };
}

// The host a press of Enter in the search field opens: the first without group, else the
// first of the first group.
export function firstShownHost(s: SidebarSections): SavedHost | undefined {
  return s.ungrouped[0] ?? s.groups.find((g) => g.hosts.length > 0)?.hosts[0];
}

// The target of the quick-connect row: an address that no saved host already is.
export function quickConnectTarget(text: string, hosts: readonly SavedHost[]): AddressTarget | null {
  const t = text.trim();
  if (!t || !looksLikeAddress(t)) return null;
  const parsed = parseAddress(t);
  if (!parsed.ok || findSavedHostForTarget(hosts, parsed.target)) return null;
  return parsed.target;
}

export interface StatusSession {
  hostId?: unknown;
  status?: unknown;
  isProcessing?: unknown;
  activeAgent?: unknown;
}

export type StatusLevel = 1 | 2 | 3 | 4;

export function sessionLevel(s: StatusSession): StatusLevel {
  if (s.status === "connected") return s.isProcessing === true || !!s.activeAgent ? 4 : 3;
  return s.status === "disconnected" ? 1 : 2;
}

// Over the host's sessions: the highest level and the count; null without sessions.
export function hostStatus(hostId: string, sessions: readonly StatusSession[]): { level: StatusLevel; count: number } | null {
  const own = sessions.filter((s) => s.hostId === hostId);
  if (own.length === 0) return null;
  return { level: Math.max(...own.map(sessionLevel)) as StatusLevel, count: own.length };
}

const sessionsText = (n: number) => (n === 1 ? "1 session" : n + " sessions");

const LEVELS: Record<StatusLevel, { word: string; tone: Tone }> = {
  4: { word: "Running", tone: "success" },
  3: { word: "Connected", tone: "success" },
  2: { word: "Connecting", tone: "warning" },
  1: { word: "Disconnected", tone: "danger" },
};

export function hostStatusLabel(status: { level: StatusLevel; count: number }): { text: string; tone: Tone; live: boolean } {
  const l = LEVELS[status.level];
  return { text: l.word + " · " + sessionsText(status.count), tone: l.tone, live: status.level === 4 };
}

export function backgroundCountText(n: number): string {
  return sessionsText(n) + " running in the background";
}

export function clickHint(background: number): string {
  if (background === 0) return "Click to connect";
  if (background === 1) return "Click to bring back its background session, Shift+click for a new session";
  return "Click to pick a background session to bring back, Shift+click for a new session";
}

export interface ProjectCounts {
  total: number;
  background: number;
  busy: boolean;
  connected: boolean;
  connecting: boolean;
}

export function projectStatusLabel(p: ProjectCounts): { text: string; tone: Tone; live: boolean } {
  const state = p.connected ? (p.busy ? "Running" : "Open") : p.connecting ? "Starting" : "Session ended";
  const panes = p.total - p.background;
  let where: string;
  if (p.background === 0) where = panes === 1 ? "in a pane" : panes + " panes";
  else if (panes === 0) where = p.background === 1 ? "in the background" : p.background + " sessions in the background";
  else where = panes + " in a pane, " + p.background + " in the background";
  return { text: state + " · " + where, tone: p.connected ? "success" : p.connecting ? "warning" : "danger", live: p.busy && p.connected };
}

export interface ZoneInfo {
  zone: DropZone;
  label: string;
  hint: string;
}

const SPLIT_ZONES: ZoneInfo[] = [
  { zone: "split-top", label: "Top", hint: "Stacked, new pane on top" },
  { zone: "split-left", label: "Left", hint: "Side by side, new pane on the left" },
  { zone: "split-right", label: "Right", hint: "Side by side, new pane on the right" },
  { zone: "split-bottom", label: "Bottom", hint: "Stacked, new pane underneath" },
];
const GRID_ZONES: ZoneInfo[] = [
  { zone: "grid-tl", label: "Top left", hint: "Grid, new pane top left" },
  { zone: "grid-tr", label: "Top right", hint: "Grid, new pane top right" },
  { zone: "grid-bl", label: "Bottom left", hint: "Grid, new pane bottom left" },
  { zone: "grid-br", label: "Bottom right", hint: "Grid, new pane bottom right" },
];

// The zones over a workspace with `panes` live panes; the center stands apart from them.
export function zonesFor(panes: number): ZoneInfo[] {
  if (panes <= 0) return [{ zone: "center", label: "Open here", hint: "Opens full size in this workspace" }];
  return panes === 1 ? SPLIT_ZONES : GRID_ZONES;
}

export function freeWorkspaceName(name: string, taken: readonly string[]): string {
  const used = new Set(taken);
  if (!used.has(name)) return name;
  let n = 2;
  while (used.has(name + " " + n)) n++;
  return name + " " + n;
}
