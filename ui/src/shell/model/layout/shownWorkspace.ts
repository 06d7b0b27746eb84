import { defaultWorkspace, type Workspace } from "../workspaces";

// The workspace on screen: the active one, else the first, else a default without colour.
export function shownWorkspace(workspaces: Workspace[], activeId: string): Workspace {
  const w = workspaces.find((x) => x.id === activeId) ?? workspaces[0];
  if (w) return w;
  const fallback = defaultWorkspace();
  delete fallback.color;
  return fallback;
}
