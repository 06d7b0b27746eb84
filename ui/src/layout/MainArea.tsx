// The active workspace in its layout mode.
import { useTerminalStore } from "../terminal/store";
import { FloatingView } from "./FloatingView";
import { TabsView } from "./TabsView";
import { TilingView } from "./TilingView";
import { shownWorkspace } from "./shownWorkspace";

export function MainArea() {
  const workspaces = useTerminalStore((s) => s.workspaces);
  const activeWorkspaceId = useTerminalStore((s) => s.activeWorkspaceId);
  const shown = shownWorkspace(workspaces, activeWorkspaceId);
  if (shown.layoutMode === "cascading") return <FloatingView key={shown.id} workspace={shown} />;
  if (shown.layoutMode === "tabs") return <TabsView key={shown.id} workspace={shown} />;
  return <TilingView key={shown.id} workspace={shown} />;
}
