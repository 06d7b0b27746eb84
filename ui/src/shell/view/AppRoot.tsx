import { HistoryImportDialog } from "../../tools/view/HistoryImportDialog";
import { LaunchAgentDialog } from "../../agents/view/LaunchAgentDialog";
import { HubRoot } from "../../agents/hub/view/HubRoot";
import { WorkflowsRoot } from "../../agents/workflows/view/WorkflowsRoot";
import { HarnessRoot } from "../../harnesses/view/HarnessRoot";
import { ExactStatusDialog } from "../../agents/exactStatus/view/ExactStatusDialog";
import { Suspense, lazy, useEffect, useRef, useState, type ReactNode } from "react";
import { eventSocket, shellIpc } from "../../bridge/transport";
import { persistence } from "../../state/store/persistence";
import { offerRestore } from "../../state/store/restoreOffer";
import { restoreSavedHosts } from "../../state/store/restoreHosts";
import { useTerminalStore } from "../../terminal/store";
import { dialogs } from "../store/dialogs";
import { DialogRenderer } from "./DialogRenderer";
import { applyUiSettingsToDocument } from "../model/settings";
import { PromptCenter } from "../../prompts/store/prompts";
import { PromptDialogs } from "../../prompts/view/PromptDialogs";
import { TitleBar } from "./titlebar/TitleBar";
import { MainArea } from "./layout/MainArea";
import { CommandPalette } from "./palette/CommandPalette";
import { installLayout } from "../store/install";
import { shownWorkspace } from "../model/layout/shownWorkspace";
import { LaunchArgumentHook } from "../../hosts/view/LaunchArgumentHook";
import { launchArgumentServices } from "../../hosts/store/launchServices";
import { followPageSessions } from "../../terminal/store/leftBehind";
import { useAcpStore } from "../../agents/acp/store/acpStore";
import { isDesktop } from "../../bridge/bridge";
import { ServicesOpener } from "./settings/ServicesOpener";

export { shownWorkspace };
import { SecurityViewHost } from "../../prompts/view/SecurityView";
import { writeNotice } from "../../terminal/widget/registry";
import { VaultOpener } from "../../vault/view/VaultDialog";
import { VaultWaitNotice } from "./VaultWaitNotice";
import { UpdateBanner } from "./UpdateBanner";
import { startUpdateChecks } from "../store/updateStore";
import { LogsView } from "../../logs/view/LogsView";
import { SearchOverlay } from "../../search/view/SearchOverlay";
import { SnippetDrawer } from "../../tools/view/SnippetDrawer";
import { SnippetRunDialog } from "../../tools/view/SnippetRunDialog";
import { KeyDialogs } from "../../hosts/view/keys/KeyDialogs";
import { HostSidebar } from "../../hosts/view/sidebar/HostSidebar";
import { SidebarDropOverlay } from "../../hosts/view/sidebar/SidebarDropOverlay";
import { IdentitiesDialog } from "../../hosts/view/manager/IdentitiesDialog";
import { pageVaultReady } from "../../vault/store/pageVault";
import { ShellIntegrationDialog } from "../../terminal/view/ShellIntegrationDialog";
import { FileManagerHost } from "../../files/view/view/FileManagerWindow";
import { EditorView } from "../../editor/view/EditorView";
import { ZuzizSettingsDialog } from "../../copilot/view/ZuzizSettingsDialog";
import { UsageDialog } from "../../copilot/view/UsageDialog";
import { ZuzizPanel } from "../../copilot/view/ZuzizPanel";
import { useZuzizStore } from "../../copilot/store/zuzizStore";
import { DictationController } from "../../dictation/view/DictationController";
import { VoiceCommandsHost, toggleVoiceCommands } from "../../dictation/view/VoiceCommands";
import { useVoiceStore } from "../../dictation/store/voiceCommands";
import { useServiceEnabled } from "../store/services";
import { FolderSyncHost } from "../../files/sync/view/FolderSyncDialog";
import { CloudWindows } from "../../sync/view/CloudSyncModal";
import { restoreFromSyncedDevices } from "../../sync/store/restoreFromSynced";
import { syncRestoreAvailability } from "../../sync/store/deviceSyncService";

// Dialogs that are not on the first screen: their code loads when they are first opened.
const SettingsDialog = lazy(() => import("./settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));
const PreviewLauncher = lazy(() => import("../../preview/view/PreviewLauncher").then((m) => ({ default: m.PreviewLauncher })));
const PortForwardDialog = lazy(() => import("../../forwards/view/PortForwardDialog").then((m) => ({ default: m.PortForwardDialog })));
const HostManager = lazy(() => import("../../hosts/view/manager/HostManager").then((m) => ({ default: m.HostManager })));

function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const opened = useRef(false);
  if (open) opened.current = true;
  if (!opened.current) return null;
  return <Suspense fallback={null}>{children}</Suspense>;
}

// Host-key and sign-in questions are listened for once, for the whole life of the page.
// Sign-in notes go into the session's terminal; ids without a terminal (key installs) get none.
const promptCenter = new PromptCenter((sessionId, note) => writeNotice(sessionId, note));
let promptsStarted = false;

const launchServices = launchArgumentServices(useTerminalStore);

// Computed once: touch screens get the on-screen terminal keys.
export const COARSE_POINTER =
  typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;

export function diskFailureMessage(error: string): string {
  return (
    "Quenvel couldn’t write its settings file (" +
    error +
    "). Your changes are kept in the app for now and it will keep trying. If this continues, check that the disk isn’t full and that the Quenvel data folder isn’t read-only."
  );
}

// Runs the stored-state start-up once per mount; `markReady` flags the document for tools.
function useStartup() {
  useEffect(() => {
    if (isDesktop())
      followPageSessions(
        (fn) => {
          fn(Object.keys(useTerminalStore.getState().sessions));
          useTerminalStore.subscribe((s) => fn(Object.keys(s.sessions)));
        },
        (fn) => {
          fn(Object.keys(useAcpStore.getState().agents));
          useAcpStore.subscribe((s) => fn(Object.keys(s.agents)));
        },
      );
    let mounted = true;
    let snapshot: unknown;
    void persistence
      .loadState()
      .then((state) => {
        if (!state) return;
        useTerminalStore.getState().hydrateFromStorage(state);
        snapshot = state.sessionSnapshot;
      })
      .catch((e) => console.error("Could not load the saved state:", e))
      // Sessions of the last run reopen once the vault has read its header and keyring.
      .finally(async () => {
        await pageVaultReady().catch((e) => console.error("Could not open the vault:", e));
        persistence.markHydrated();
        useTerminalStore.getState().restoreSessionsAtStartup(snapshot);
        document.documentElement.dataset.hydrated = "true";
        // The restore offer must not run after an unmount.
        if (!mounted) return;
        const store = useTerminalStore.getState;
        void offerRestore({
          savedHosts: () => store().savedHosts,
          listBackups: () => persistence.listBackups(),
          storage: localStorage,
          report: () => persistence.startupReport(),
          choose: (o) => dialogs.choose(o),
          alert: (o) => dialogs.alert(o),
          restore: (name) => restoreSavedHosts(name, "add"),
          when: (ms) => new Date(ms).toLocaleString(),
          syncOffered: () => syncRestoreAvailability() !== "off",
          restoreFromSync: restoreFromSyncedDevices,
        }).catch((e) => console.warn("Could not offer a restore:", e));
      });
    persistence.setupAutoSave();
    let alerted = false;
    const stop = persistence.onDiskWriteFailure((message) => {
      if (alerted) return;
      alerted = true;
      void dialogs.alert({ type: "warning", title: "Couldn’t save to disk", message: diskFailureMessage(message) });
    });
    return () => {
      mounted = false;
      stop();
    };
  }, []);
}

function useBridgeFlag(): boolean {
  const [connected, setConnected] = useState(false);
  useEffect(() => {
    if (!shellIpc()) return;
    let live = true;
    void eventSocket.ready().then(() => {
      if (live) setConnected(true);
    });
    return () => {
      live = false;
    };
  }, []);
  return connected;
}

// Files dragged from the desktop never make the page navigate away.
function useFileDropGuard() {
  useEffect(() => {
    const hasFiles = (e: globalThis.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
    const onOver = (e: globalThis.DragEvent) => {
      if (e.defaultPrevented || !hasFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
    };
    const onDrop = (e: globalThis.DragEvent) => {
      if (e.defaultPrevented || !hasFiles(e)) return;
      e.preventDefault();
    };
    window.addEventListener("dragover", onOver);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragover", onOver);
      window.removeEventListener("drop", onDrop);
    };
  }, []);
}

export function AppRoot() {
  const settings = useTerminalStore((s) => s.settings);
  const workspaces = useTerminalStore((s) => s.workspaces);
  const activeWorkspaceId = useTerminalStore((s) => s.activeWorkspaceId);
  const settingsOpen = useTerminalStore((s) => s.isSettingsOpen);
  const hostManagerOpen = useTerminalStore((s) => s.isHostManagerOpen);
  const portForwardOpen = useTerminalStore((s) => s.isPortForwardOpen);
  const connected = useBridgeFlag();
  useStartup();
  useFileDropGuard();
  useEffect(() => installLayout(), []);
  // The setting is read at each firing, so a change applies from the next one on.
  useEffect(() => startUpdateChecks(() => useTerminalStore.getState().settings.autoCheckUpdates !== false), []);
  useEffect(() => {
    if (promptsStarted) return;
    promptsStarted = true;
    void promptCenter.start();
  }, []);

  useEffect(() => {
    applyUiSettingsToDocument(settings);
  }, [settings]);

  const shown = shownWorkspace(workspaces, activeWorkspaceId);
  const zuzizOpen = useZuzizStore((z) => z.isOpen);
  const zuzizWidth = useZuzizStore((z) => z.width);
  const zuzizExpanded = useZuzizStore((z) => z.isExpanded);
  const dictationOn = useServiceEnabled("voice-dictation");
  const voiceListening = useVoiceStore((s) => s.isListening);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-canvas font-sans text-fg select-none">
      <TitleBar />
      <div className="relative flex min-h-0 flex-1" style={zuzizOpen && !zuzizExpanded ? { paddingRight: zuzizWidth } : undefined}>
        <HostSidebar />
        <EditorView slot="left" />
        <main
          className="relative isolate min-w-0 flex-1 overflow-hidden"
          data-bridge={connected ? "connected" : "waiting"}
          data-workspace-id={shown.id}
          data-layout-mode={shown.layoutMode}
        >
          <h2 className="sr-only">{shown.name}</h2>
          <MainArea />
          <SidebarDropOverlay />
          <EditorView slot="main" />
        </main>
        <EditorView slot="right" />
        <ZuzizPanel />
      </div>
      <LaunchArgumentHook services={launchServices} />
      <ServicesOpener />
      <PromptDialogs center={promptCenter} />
      <CommandPalette voiceListening={voiceListening} onVoiceToggle={toggleVoiceCommands} />
      <VoiceCommandsHost />
      <SecurityViewHost />
      <SnippetDrawer />
      <SnippetRunDialog />
      <SearchOverlay />
      <ZuzizSettingsDialog />
      <UsageDialog />
      <HistoryImportDialog />
      <LaunchAgentDialog />
      <HubRoot />
      <WorkflowsRoot />
      <HarnessRoot />
      <ExactStatusDialog />
      {dictationOn && <DictationController />}
      <OnceOpened open={settingsOpen}>
        <SettingsDialog />
      </OnceOpened>
      <OnceOpened open={portForwardOpen}>
        <PortForwardDialog />
      </OnceOpened>
      <Suspense fallback={null}>
        <PreviewLauncher />
      </Suspense>
      <VaultOpener />
      <OnceOpened open={hostManagerOpen}>
        <HostManager />
      </OnceOpened>
      <IdentitiesDialog />
      <LogsView />
      <KeyDialogs />
      <ShellIntegrationDialog />
      <FileManagerHost />
      <EditorView slot="modal" />
      <FolderSyncHost />
      <CloudWindows />
      <DialogRenderer />
      <UpdateBanner />
      <VaultWaitNotice />
    </div>
  );
}
