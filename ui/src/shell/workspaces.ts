// The workspace records: the default, normalisation of stored records, the first state and
// the form in which the list is persisted (without the run-time members).
export type LayoutMode = "tiling" | "tabs" | "cascading";
export type TilingLayout = "single" | "split-h" | "split-v" | "grid-2x2";

export interface Workspace {
  id: string;
  name: string;
  icon?: string;
  layoutMode: LayoutMode;
  tilingLayout: TilingLayout;
  sessionIds: string[];
  activeSessionId?: string | null;
  color?: string;
  tabSplits?: unknown;
  zoomedSessionId?: string | null;
  [key: string]: unknown;
}

export const DEFAULT_WORKSPACE_ID = "ws-1";
export const WORKSPACE_COLORS = ["#4364f7", "#10b981", "#f59e0b", "#ec4899", "#8b5cf6", "#06b6d4", "#ef4444", "#64748b"];
const LAYOUT_MODES: readonly string[] = ["tiling", "tabs", "cascading"];
const TILING_LAYOUTS: readonly string[] = ["single", "split-h", "split-v", "grid-2x2"];

export function defaultWorkspace(): Workspace {
  return {
    id: DEFAULT_WORKSPACE_ID,
    name: "Workspace 1",
    icon: "Terminal",
    layoutMode: "tiling",
    tilingLayout: "single",
    sessionIds: [],
    activeSessionId: null,
    color: WORKSPACE_COLORS[0],
  };
}

export function normaliseWorkspace(w: Workspace): Workspace {
  const modeOk = LAYOUT_MODES.includes(w.layoutMode);
  const layoutOk = TILING_LAYOUTS.includes(w.tilingLayout);
  if (modeOk && layoutOk) return w;
  return { ...w, layoutMode: modeOk ? w.layoutMode : "tiling", tilingLayout: layoutOk ? w.tilingLayout : "single" };
}

function isWorkspace(v: unknown): v is Workspace {
  return typeof v === "object" && v !== null && typeof (v as Workspace).id === "string";
}

export function firstWorkspaces(stored: unknown, storedActive: unknown): { workspaces: Workspace[]; activeWorkspaceId: string } {
  const list = Array.isArray(stored) ? stored.filter(isWorkspace) : [];
  const workspaces =
    list.length > 0
      ? list.map((w) => {
          const n = normaliseWorkspace({ ...w, sessionIds: [] });
          delete n.activeSessionId;
          return n;
        })
      : [defaultWorkspace()];
  const activeWorkspaceId =
    typeof storedActive === "string" && workspaces.some((w) => w.id === storedActive)
      ? storedActive
      : (workspaces[0]?.id ?? DEFAULT_WORKSPACE_ID);
  return { workspaces, activeWorkspaceId };
}

// The stored form: session lists emptied and the run-time members left out.
export function persistedWorkspaces(list: Workspace[]): Workspace[] {
  return list.map((w) => {
    const copy: Workspace = { ...w, sessionIds: [] };
    delete copy.activeSessionId;
    delete copy.tabSplits;
    delete copy.zoomedSessionId;
    return copy;
  });
}
