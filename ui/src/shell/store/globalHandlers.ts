// Page-wide keyboard actions, registered once per page load.
import { useTerminalStore } from "../../terminal/store";
import { dialogs } from "./dialogs";
import { isModalOpen, registerActionHandler } from "./keyboardActions";
import { openSettings } from "./settingsNav";

let registered = false;

function cycleWorkspace(step: 1 | -1): boolean {
  const { workspaces, activeWorkspaceId, setActiveWorkspace } = useTerminalStore.getState();
  if (isModalOpen() || workspaces.length < 2) return false;
  const at = Math.max(0, workspaces.findIndex((w) => w.id === activeWorkspaceId));
  const next = workspaces[(at + step + workspaces.length) % workspaces.length];
  setActiveWorkspace(next.id);
  return true;
}

export function newWorkspacePrompt(): Promise<string | null> {
  const count = useTerminalStore.getState().workspaces.length;
  return dialogs.prompt({
    title: "New workspace",
    inputLabel: "Name",
    placeholder: "Production",
    defaultValue: "Workspace " + (count + 1),
    confirmText: "Create",
  });
}

export function registerGlobalHandlers(): void {
  if (registered) return;
  registered = true;
  const store = useTerminalStore.getState;

  registerActionHandler("command-palette", () => {
    store().setCommandPaletteOpen(!store().isCommandPaletteOpen);
    return true;
  });
  registerActionHandler("settings", () => {
    openSettings();
    return true;
  });
  registerActionHandler("toggle-sidebar", () => {
    store().toggleSidebar();
    return true;
  });
  registerActionHandler("new-workspace", () => {
    if (isModalOpen()) return false;
    void newWorkspacePrompt().then((answer) => {
      const name = answer?.trim();
      if (name) store().createWorkspace(name);
    });
    return true;
  });
  registerActionHandler("next-workspace", () => cycleWorkspace(1));
  registerActionHandler("previous-workspace", () => cycleWorkspace(-1));
}
