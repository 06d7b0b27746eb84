// Pane indicators: unseen output, the bell and the title the program set, per session.
import { create } from "zustand";
import { shellInvoke, inShellWindow } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { addOutputListener } from "../../terminal/output/channel";
import { isTerminalVisible, terminalHooks } from "../../terminal/widget/registry";
import { ACTIVITY_GRACE_MS, ATTENTION_INTERVAL_MS } from "../model/layout/constants";
import { sanitiseTitle } from "../model/layout/tabOrder";

interface IndicatorState {
  activity: Record<string, true>;
  bell: Record<string, true>;
  titles: Record<string, string>;
}

export const usePaneIndicators = create<IndicatorState>(() => ({ activity: {}, bell: {}, titles: {} }));

const leftAt = new Map<string, number>();
let lastAttention = 0;
// The window's urgency flag stays set until taken back; the page takes it back on focus.
let attentionAsked = false;
let now = () => Date.now();

export function setClockForTests(fn: () => number): void {
  now = fn;
}

function without<T>(map: Record<string, T>, id: string): Record<string, T> {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}

export function markActivity(id: string): void {
  const s = usePaneIndicators.getState();
  if (s.activity[id] || isTerminalVisible(id)) return;
  const left = leftAt.get(id);
  if (left !== undefined && now() - left < ACTIVITY_GRACE_MS) return;
  usePaneIndicators.setState({ activity: { ...s.activity, [id]: true } });
}

function windowFocused(): boolean {
  return typeof document !== "undefined" && document.hasFocus() && document.visibilityState === "visible";
}

export function markBell(id: string): void {
  const s = usePaneIndicators.getState();
  const { activeSessionId, settings } = useTerminalStore.getState();
  const looking = windowFocused() && activeSessionId === id && isTerminalVisible(id);
  if (!looking && !s.bell[id]) usePaneIndicators.setState({ bell: { ...s.bell, [id]: true } });
  const attention = (settings as { paneIndicators?: { bellAttention?: boolean } }).paneIndicators?.bellAttention === true;
  if (!windowFocused() && attention && inShellWindow() && now() - lastAttention >= ATTENTION_INTERVAL_MS) {
    lastAttention = now();
    attentionAsked = true;
    // 2: the informational kind of attention request.
    shellInvoke("plugin:window|request_user_attention", { value: 2 }).catch(() => {});
  }
}

export function setServerTitle(id: string, text: string): void {
  const s = usePaneIndicators.getState();
  const t = sanitiseTitle(text);
  if ((s.titles[id] ?? "") === t) return;
  usePaneIndicators.setState({ titles: t ? { ...s.titles, [id]: t } : without(s.titles, id) });
}

export function clearIndicators(id: string): void {
  const s = usePaneIndicators.getState();
  if (!s.activity[id] && !s.bell[id]) return;
  usePaneIndicators.setState({ activity: without(s.activity, id), bell: without(s.bell, id) });
}

export function forgetIndicators(id: string): void {
  const s = usePaneIndicators.getState();
  usePaneIndicators.setState({ activity: without(s.activity, id), bell: without(s.bell, id), titles: without(s.titles, id) });
  leftAt.delete(id);
}

export function serverTitleOf(id: string): string {
  const shown = (useTerminalStore.getState().settings as { paneIndicators?: { serverTitles?: boolean } }).paneIndicators?.serverTitles;
  return shown === false ? "" : (usePaneIndicators.getState().titles[id] ?? "");
}

let installed = false;
export function installPaneIndicatorHooks(): void {
  if (installed) return;
  installed = true;
  terminalHooks.onCreate((id, term) => {
    const bell = term.onBell(() => markBell(id));
    const title = term.onTitleChange((t) => setServerTitle(id, t));
    const output = addOutputListener(id, () => markActivity(id));
    return () => {
      bell.dispose();
      title.dispose();
      output();
      forgetIndicators(id);
    };
  });
  useTerminalStore.subscribe((s, prev) => {
    if (s.activeSessionId === prev.activeSessionId) return;
    if (prev.activeSessionId) leftAt.set(prev.activeSessionId, now());
    if (s.activeSessionId) clearIndicators(s.activeSessionId);
  });
  window.addEventListener("focus", () => {
    const id = useTerminalStore.getState().activeSessionId;
    if (id) clearIndicators(id);
    if (attentionAsked) {
      attentionAsked = false;
      shellInvoke("plugin:window|request_user_attention", { value: null }).catch(() => {});
    }
  });
}
