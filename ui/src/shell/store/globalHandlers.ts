// Page-wide keyboard actions, registered once per page load. A handler answering false leaves
// the key to others (finally the terminal).
import { useTerminalStore } from "../../terminal/store";
import { zuzizPanel } from "../../copilot/store/zuzizStore";
import { openFindBar } from "../../terminal/store/findState";
import { toggleSessionLog } from "../../logs/store/logging";
import { useLogsView } from "../../logs/store/logsView";
import { focusTerminal } from "../../terminal/widget/registry";
import { installTerminalBehaviourHooks } from "./terminalBehaviour";
import type { Workspace } from "../model/workspaces";
import { tabGroups } from "../model/layout/splits";
import { dialogs } from "./dialogs";
import { toggleSearchOverlay } from "../../search/store/searchOverlay";
import { openPlainEnglishInFocused } from "../../smartinput/store/install";
import { installShortcutDispatcher, isModalOpen, registerShortcutHandler } from "./shortcuts";
import { openSettings } from "./settingsNav";
import { servicesRequest } from "./services";
import { requestCloseSession, withActive } from "./storeAccess";
import { knownPanes, registerPaneActions, tabOrder } from "./paneActions";
import { workspaceSplits } from "./layoutSlice";
import { composerKey, dashboardKey } from "../../agents/hub/store/dashboard";

let registered = false;
const store = () => useTerminalStore.getState();

export function newWorkspacePrompt(): Promise<string | null> {
  const count = store().workspaces.length;
  return dialogs.prompt({
    title: "New workspace",
    inputLabel: "Name",
    placeholder: "Production",
    defaultValue: "Workspace " + (count + 1),
    confirmText: "Create",
  });
}

export function createWorkspaceByPrompt(): void {
  void newWorkspacePrompt().then((answer) => {
    const name = answer?.trim();
    if (name) store().createWorkspace(name);
  });
}

function activeWorkspace(): Workspace | undefined {
  const { workspaces, activeWorkspaceId } = store();
  return workspaces.find((w) => w.id === activeWorkspaceId);
}

// Making a pane active focuses its terminal now and again once the pane is drawn.
export function activatePane(id: string): void {
  store().setActiveSession(id);
  focusTerminal(id);
  if (typeof requestAnimationFrame !== "undefined") requestAnimationFrame(() => focusTerminal(id));
}

function cycleWorkspace(step: 1 | -1): boolean {
  const { workspaces, activeWorkspaceId, setActiveWorkspace } = store();
  if (isModalOpen() || workspaces.length < 2) return false;
  const at = Math.max(0, workspaces.findIndex((w) => w.id === activeWorkspaceId));
  const next = workspaces[(at + step + workspaces.length) % workspaces.length];
  setActiveWorkspace(next.id);
  if (typeof requestAnimationFrame !== "undefined")
    requestAnimationFrame(() => {
      const id = store().activeSessionId;
      if (id) focusTerminal(id);
    });
  return true;
}

// The tabs of the active workspace in tabs mode, with the index of its active tab.
function tabsHere(): { reps: string[]; at: number } | null {
  const w = activeWorkspace();
  if (isModalOpen() || !w || w.layoutMode !== "tabs") return null;
  const tabs = tabGroups(knownPanes(w), workspaceSplits(w, store().sessions));
  if (tabs.length === 0) return null;
  const at = Math.max(0, tabs.findIndex((t) => !!w.activeSessionId && t.panes.includes(w.activeSessionId)));
  return { reps: tabOrder(w), at };
}

function toTab(pick: (t: { reps: string[]; at: number }) => number): boolean {
  const t = tabsHere();
  if (!t) return false;
  const id = t.reps[pick(t)];
  if (!id) return false;
  activatePane(id);
  return true;
}

// The panes of the active workspace in the order they are shown.
function panesHere(): string[] {
  const w = activeWorkspace();
  if (!w) return [];
  const panes = knownPanes(w);
  if (w.layoutMode !== "tabs") return panes;
  return tabGroups(panes, workspaceSplits(w, store().sessions)).flatMap((t) => t.panes);
}

function cyclePane(step: 1 | -1): boolean {
  const panes = panesHere();
  if (isModalOpen() || panes.length === 0) return false;
  const from = activeWorkspace()?.activeSessionId ?? store().activeSessionId;
  const at = from ? panes.indexOf(from) : -1;
  const next = at < 0 ? panes[0] : panes[(at + step + panes.length) % panes.length];
  activatePane(next);
  return true;
}

const SIDEBAR_FOCUSABLE = 'input:not([disabled]), button:not([disabled]), [tabindex="0"], a[href]';

function focusInSidebar(): void {
  const field = document.getElementById("sidebar-host-search");
  if (field) return field.focus();
  const side = document.querySelector("[data-host-sidebar]");
  const first = side ? Array.from(side.querySelectorAll<HTMLElement>(SIDEBAR_FOCUSABLE)).find((el) => el.getClientRects().length > 0) : undefined;
  first?.focus();
}

function focusSidebar(): boolean {
  if (isModalOpen()) return false;
  if (store().isSidebarOpen) focusInSidebar();
  else {
    store().setSidebarOpen(true);
    requestAnimationFrame(focusInSidebar);
  }
  return true;
}

export function registerGlobalHandlers(): void {
  if (registered) return;
  registered = true;
  const on = registerShortcutHandler;

  // The palette never opens over a modal dialog: what it runs would land behind the dialog.
  on("command-palette", () => {
    const open = store().isCommandPaletteOpen;
    if (!open && isModalOpen()) return false;
    store().setCommandPaletteOpen(!open);
  });
  on("settings", () => openSettings());
  on("services", () => servicesRequest.getState().show());
  on("manage-hosts", () => store().setHostManagerOpen(true));
  on("port-forwarding", () => store().setPortForwardOpen(true));
  on("snippets", () => store().setSnippetDrawerOpen(true));
  on("find", withActive(openFindBar, true));
  on("toggle-logging", withActive((id) => toggleSessionLog(id, "log")));
  on("toggle-recording", withActive((id) => toggleSessionLog(id, "cast")));
  on("logs", () => useLogsView.getState().show());
  on("reconnect", withActive((id) => store().reconnectSession(id)));
  on("toggle-sidebar", () => store().toggleSidebar());
  on("toggle-zuziz", () => zuzizPanel.getState().toggleOpen());
  on("next-tab", () => toTab(({ reps, at }) => (at + 1) % reps.length));
  on("previous-tab", () => toTab(({ reps, at }) => (at - 1 + reps.length) % reps.length));
  for (let n = 1; n <= 8; n++) on("tab-" + n, () => toTab(() => n - 1));
  on("last-tab", () => toTab(({ reps }) => reps.length - 1));
  on("close-tab", () => {
    const t = tabsHere();
    if (!t) return false;
    const w = activeWorkspace();
    const active = w?.activeSessionId;
    void requestCloseSession(w && active && knownPanes(w).includes(active) ? active : t.reps[0]);
    return true;
  });
  on("focus-next-pane", () => cyclePane(1));
  on("focus-previous-pane", () => cyclePane(-1));
  for (let n = 1; n <= 9; n++)
    on("pane-" + n, () => {
      const id = panesHere()[n - 1];
      if (isModalOpen() || !id) return false;
      activatePane(id);
      return true;
    });
  on("new-workspace", () => {
    if (isModalOpen()) return false;
    createWorkspaceByPrompt();
    return true;
  });
  on("next-workspace", () => cycleWorkspace(1));
  on("previous-workspace", () => cycleWorkspace(-1));
  on("focus-sidebar", focusSidebar);
  on("focus-terminal", withActive(focusTerminal, true));
  on("search-everywhere", () => toggleSearchOverlay("panes", isModalOpen));
  on("history-search", () => toggleSearchOverlay("history", isModalOpen));
  on("smart-input-nl", openPlainEnglishInFocused);
  on("agent-dashboard", dashboardKey);
  on("agent-composer", composerKey);
  installTerminalBehaviourHooks();
  registerPaneActions();
  installShortcutDispatcher();
}
