// The active workspace in its layout mode.
import { useEffect, useRef } from "react";
import { useTerminalStore } from "../../../terminal/store";
import { openDialogCount, setFocusFallback } from "../../../kit/ui";
import { focusTerminal, focusTerminalWhenShown } from "../../../terminal/widget/registry";
import { FloatingView } from "./FloatingView";
import { TabsView } from "./TabsView";
import { TilingView } from "./TilingView";
import { shownWorkspace } from "../../model/layout/shownWorkspace";
import { isModalOpen } from "../../store/shortcuts";

export function MainArea() {
  const workspaces = useTerminalStore((s) => s.workspaces);
  const activeWorkspaceId = useTerminalStore((s) => s.activeWorkspaceId);
  const activeSessionId = useTerminalStore((s) => s.activeSessionId);
  const shown = shownWorkspace(workspaces, activeWorkspaceId);
  const viewKey = shown.id + ":" + shown.layoutMode;

  // Panes that mount take the keyboard focus one after another; once a view is in place the
  // session that was active before it keeps the focus.
  const view = useRef({ key: "", active: null as string | null });
  if (view.current.key !== viewKey) view.current = { key: viewKey, active: activeSessionId };
  useEffect(() => {
    const id = view.current.active;
    const s = useTerminalStore.getState();
    if (!id || !s.sessions[id] || !shown.sessionIds.includes(id)) return;
    if (s.activeSessionId !== id) s.setActiveSession(id);
    if (!isModalOpen()) focusTerminal(id);
  }, [viewKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // A closed tab, dialog or menu that leaves the keyboard nowhere gives it to the active terminal.
  useEffect(() => {
    setFocusFallback(() => {
      const id = useTerminalStore.getState().activeSessionId;
      if (id && openDialogCount() === 0) focusTerminalWhenShown(id, true);
    });
    return () => setFocusFallback(null);
  }, []);

  if (shown.layoutMode === "cascading") return <FloatingView key={shown.id} workspace={shown} />;
  if (shown.layoutMode === "tabs") return <TabsView key={shown.id} workspace={shown} />;
  return <TilingView key={shown.id} workspace={shown} />;
}
