// Which terminals may hold a WebGL renderer: at most a fixed number at once, hidden holders
// give theirs up first, and a terminal that keeps losing its context stays on the default one.
export const WEBGL_CONTEXT_BUDGET = 12;
export const WEBGL_MAX_LOSSES = 3;

export interface GpuCandidate {
  id: string;
  opened: boolean;
  hasRenderer: boolean;
  visible: boolean;
  shownAt: number;
  losses: number;
}

// The answer: load or not, and which holder (if any) must give its renderer up first.
export function planWebgl(
  who: GpuCandidate,
  all: GpuCandidate[],
  webglFailed: boolean,
): { load: boolean; evict?: string } {
  if (who.hasRenderer || !who.opened || webglFailed || who.losses >= WEBGL_MAX_LOSSES) return { load: false };
  const holders = all.filter((c) => c.hasRenderer);
  if (holders.length < WEBGL_CONTEXT_BUDGET) return { load: true };
  const hidden = holders.filter((c) => !c.visible).sort((a, b) => a.shownAt - b.shownAt);
  if (hidden.length === 0) return { load: false };
  return { load: true, evict: hidden[0].id };
}
