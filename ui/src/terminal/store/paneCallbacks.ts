// What a mounted pane offers the rest of the page for its session: its menu at a point (the
// tab strip opens that one instead of its own) and its Files panel at a folder (link actions).
export interface PaneCallbacks {
  openMenuAt: (point: { x: number; y: number }) => void;
  openFilesAt: (folder: string) => void;
}

const panes = new Map<string, PaneCallbacks>();

// Answers the undo; a later registration for the same session is left in place by it.
export function registerPane(sessionId: string, callbacks: PaneCallbacks): () => void {
  panes.set(sessionId, callbacks);
  return () => {
    if (panes.get(sessionId) === callbacks) panes.delete(sessionId);
  };
}

export function openRegisteredSessionMenu(sessionId: string, point: { x: number; y: number }): boolean {
  const pane = panes.get(sessionId);
  pane?.openMenuAt(point);
  return !!pane;
}

export function openRegisteredFilesPanel(sessionId: string, folder: string): boolean {
  const pane = panes.get(sessionId);
  pane?.openFilesAt(folder);
  return !!pane;
}
