// The scrollback search over every open pane: the panes in the order the results list them,
// each terminal read in chunks of rows with the page given a turn between them.
import { getTerminal } from "../../terminal/widget/registry";
import { useTerminalStore } from "../../terminal/store";
import { backgroundSessions } from "../../terminal/model/background";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { openFindBar } from "../../terminal/store/findState";
import { CHUNK_ROWS, MAX_PER_PANE, MAX_RESULTS, hitsOf, joinRows, type PaneHit, type Row } from "../model/paneSearch";
import type { PaneOptions } from "./searchOverlay";

type Terminal = NonNullable<ReturnType<typeof getTerminal>>;

export interface PaneTarget {
  sessionId: string;
  label: string;
  background: boolean;
}

export interface PaneResults extends PaneTarget {
  hits: PaneHit[];
  capped: boolean;
}

// The active workspace's panes first, then the other workspaces' in order, then the sessions
// kept in the background.
export function paneTargets(): PaneTarget[] {
  const s = useTerminalStore.getState();
  const hostName = (id: string) => s.savedHosts.find((h) => h.id === s.sessions[id]?.hostId)?.name;
  const label = (id: string) => sessionLabel(s.sessions[id], hostName(id));
  const active = s.workspaces.find((w) => w.id === s.activeWorkspaceId);
  const ordered = [...(active ? [active] : []), ...s.workspaces.filter((w) => w !== active)];
  const seen = new Set<string>();
  const out: PaneTarget[] = [];
  for (const w of ordered)
    for (const id of w.sessionIds)
      if (s.sessions[id] && !seen.has(id)) {
        seen.add(id);
        out.push({ sessionId: id, label: label(id), background: false });
      }
  for (const b of backgroundSessions(s.sessions, s.workspaces, s.savedHosts))
    if (!seen.has(b.id)) out.push({ sessionId: b.id, label: b.label, background: true });
  return out;
}

const yieldToPage = () => new Promise<void>((r) => setTimeout(r, 0));

function rowsOf(term: Terminal, from: number, to: number): Row[] {
  const b = term.buffer.active;
  const rows: Row[] = [];
  for (let r = from; r < to; r++) {
    const l = b.getLine(r);
    rows.push({ text: l?.translateToString(true) ?? "", wrapped: l?.isWrapped === true });
  }
  return rows;
}

export interface PaneSearchProgress {
  panes: PaneResults[];
  total: number;
  capped: boolean;
  done: boolean;
}

// Reports after every chunk; stops as soon as `current` says the query changed.
export async function searchPanes(
  targets: readonly PaneTarget[],
  pattern: RegExp,
  report: (p: PaneSearchProgress) => void,
  current: () => boolean,
  terminalOf: (id: string) => Terminal | undefined = getTerminal,
): Promise<void> {
  const panes: PaneResults[] = [];
  let total = 0;
  let capped = false;
  for (const t of targets) {
    const term = terminalOf(t.sessionId);
    if (!term) continue;
    const found: PaneResults = { ...t, hits: [], capped: false };
    const length = term.buffer.active.length;
    for (let start = 0; start < length && !found.capped && !capped; ) {
      let end = Math.min(length, start + CHUNK_ROWS);
      // A line that wraps past the chunk's end is read whole.
      while (end < length && term.buffer.active.getLine(end)?.isWrapped) end++;
      const room = Math.min(MAX_PER_PANE - found.hits.length, MAX_RESULTS - total);
      const hits = hitsOf(joinRows(rowsOf(term, start, end), start, term.cols), pattern, term.cols, room + 1);
      const taken = hits.slice(0, room);
      found.hits.push(...taken);
      total += taken.length;
      if (hits.length > room) {
        if (found.hits.length >= MAX_PER_PANE) found.capped = true;
        if (total >= MAX_RESULTS) capped = true;
      }
      start = end;
      if (found.hits.length && !panes.includes(found)) panes.push(found);
      report({ panes: [...panes], total, capped: capped || panes.some((p) => p.capped), done: false });
      await yieldToPage();
      if (!current()) return;
    }
    if (capped) break;
  }
  report({ panes: [...panes], total, capped: capped || panes.some((p) => p.capped), done: true });
}

// Shows the pane (bringing it back from the background) and opens its find bar on the match.
export function openPaneHit(sessionId: string, hit: PaneHit, query: string, o: PaneOptions): void {
  const s = useTerminalStore.getState();
  const ws = s.workspaces.find((w) => w.sessionIds.includes(sessionId));
  if (!ws) s.reattachSession(sessionId);
  else if (ws.id !== s.activeWorkspaceId) s.setActiveWorkspace(ws.id);
  useTerminalStore.getState().setActiveSession(sessionId);
  openFindBar(sessionId, { query, ...o, select: { row: hit.row, col: hit.col, length: hit.length } });
}
