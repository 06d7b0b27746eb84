// The session tools panel's rules: which views a session is offered, the snippets it lists, the panel's width, the
// health refresh interval, and the filters and figures of the Health and Docker views.
import { isLocalSessionRecord } from '../../hosts/model/normalise';
import type { ContainerInfo, PodInfo } from './discovery';
import type { DiskUsage, ProcessRow } from './health';

export type ToolsView = 'history' | 'snippets' | 'tools' | 'health' | 'docker';

export interface SessionFacts {
  protocol?: unknown;
  isLocalFolder?: unknown;
  host?: unknown;
  username?: unknown;
  hostId?: unknown;
}

// No serial or telnet protocol, and not a session of this computer (a user on a loopback address
// is an SSH host).
export function isRemoteSession(s: SessionFacts): boolean {
  return !s.protocol && !isLocalSessionRecord(s);
}

export function offeredViews(s: SessionFacts, healthOn: boolean, discoveryOn: boolean): ToolsView[] {
  const remote = isRemoteSession(s);
  return ['history', 'snippets', 'tools', ...(remote && healthOn ? ['health' as const] : []), ...(remote && discoveryOn ? ['docker' as const] : [])];
}

// A chosen view that is no longer offered falls back to History.
export function shownView(chosen: ToolsView, offered: readonly ToolsView[]): ToolsView {
  return offered.includes(chosen) ? chosen : 'history';
}

export const TOOLS_PANEL_WIDTH = 352;
export const TOOLS_PANEL_MIN = 240;

export function toolsPanelWidth(stored: unknown, space: number): number {
  const wanted = typeof stored === 'number' && Number.isFinite(stored) ? stored : TOOLS_PANEL_WIDTH;
  return Math.round(Math.max(TOOLS_PANEL_MIN, Math.min(wanted, space * 0.8)));
}

export const HEALTH_INTERVALS = [1, 3, 5, 10, 30] as const;
export const HEALTH_INTERVAL_DEFAULT = 3;

export function healthIntervalSec(setting: unknown): number {
  const n = (setting as { intervalSec?: unknown } | null | undefined)?.intervalSec;
  return HEALTH_INTERVALS.includes(n as (typeof HEALTH_INTERVALS)[number]) ? (n as number) : HEALTH_INTERVAL_DEFAULT;
}

// The process list polls no more often than every 3 seconds.
export const processIntervalSec = (interval: number): number => Math.max(interval, 3);

export const HISTORY_LENGTH = 40;

export function appendHistory(history: readonly number[], value: number | undefined): number[] {
  if (value === undefined || Number.isNaN(value)) return [...history];
  return [...history, value].slice(-HISTORY_LENGTH);
}

// used / (used + available, or total when that sum is 0) × 100; 0 for an empty disk.
export function diskPercent(d: Pick<DiskUsage, 'usedKb' | 'availableKb' | 'totalKb'>): number {
  if (d.totalKb === 0) return 0;
  const base = d.usedKb + d.availableKb || d.totalKb;
  return (d.usedKb / base) * 100;
}

export const WARNING_PERCENT = 90;

// The points of a sparkline in a width × height box, left to right across the full width,
// scaled to the largest of the scale maximum, the values and a tiny positive number.
export function sparkPoints(values: readonly number[], width: number, height: number, scaleMax = 0): [number, number][] {
  if (values.length < 2) return [];
  const top = Math.max(scaleMax, ...values, 1e-9);
  return values.map((v, i) => [(i / (values.length - 1)) * width, height - (Math.max(0, v) / top) * height]);
}

export const clampPercent = (p: number): number => Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0));

export type ProcessSort = 'cpu' | 'mem';
export const MAX_PROCESS_ROWS = 100;

export function shownProcesses(rows: readonly ProcessRow[], filter: string, sort: ProcessSort): ProcessRow[] {
  const q = filter.trim().toLowerCase();
  const matching = q === '' ? [...rows] : rows.filter((r) => r.command.toLowerCase().includes(q) || r.user.toLowerCase().includes(q) || String(r.pid) === q);
  matching.sort(sort === 'cpu' ? (a, b) => b.cpu - a.cpu || b.mem - a.mem : (a, b) => b.rssKb - a.rssKb || b.cpu - a.cpu);
  return matching.slice(0, MAX_PROCESS_ROWS);
}

export function containerMatches(c: ContainerInfo, filter: string): boolean {
  const q = filter.trim().toLowerCase();
  return q === '' || c.name.toLowerCase().includes(q) || c.image.toLowerCase().includes(q) || c.id.toLowerCase().startsWith(q);
}

export interface PodEntry {
  pod: PodInfo;
  container?: string;
}

// One entry per container of a pod, one without a container for a pod that has none.
export function podEntries(pods: readonly PodInfo[], filter: string): PodEntry[] {
  const q = filter.trim().toLowerCase();
  const all = pods.flatMap((pod): PodEntry[] => (pod.containers.length === 0 ? [{ pod }] : pod.containers.map((container) => ({ pod, container }))));
  return all.filter((e) => q === '' || `${e.pod.namespace}/${e.pod.name}/${e.container ?? ''}`.toLowerCase().includes(q));
}

export interface ScopedSnippet {
  title: string;
  launchCommand?: string;
  description?: string;
  hostScope?: string;
  userScope?: string;
}

export interface SnippetHost {
  hostId?: unknown;
  host?: unknown;
  username?: unknown;
}

// A snippet bound to another host or another user is left out; the search looks at titles,
// commands and descriptions.
export function snippetsForSession<S extends ScopedSnippet>(list: readonly S[], s: SnippetHost, search: string): S[] {
  const q = search.trim().toLowerCase();
  return list.filter((x) => {
    if (x.hostScope && x.hostScope !== s.hostId && x.hostScope !== s.host) return false;
    if (x.userScope && x.userScope !== s.username) return false;
    return q === '' || [x.title, x.launchCommand ?? '', x.description ?? ''].some((t) => t.toLowerCase().includes(q));
  });
}
