// The top row of the window: product mark, workspace tabs, layout switcher, page-wide buttons
// and the window controls. Its empty parts drag the window; a double-click there maximises.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { NewLocalTerminalButton } from "../../../terminal/view/NewLocalTerminal";
import { useVaultState } from "../../../vault/view/MasterPasswordSection";
import { cloudDialogs } from "../../../sync/store/cloudWindows";
import { vaultStatusLabel } from "../../../vault/model/wording";
import { Columns2, Grid2x2, Layers, MoreHorizontal, Plus, Rows2, Settings, Square, AppWindow, Magnet } from "lucide-react";
import { IconButton, Kbd, SegmentedControl } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { createWorkspaceByPrompt } from "../../store/globalHandlers";
import { chooseLayout as applyLayout, layoutChoiceOf, type LayoutChoice } from "../../store/layoutChoice";
import { shownWorkspace } from "../../model/layout/shownWorkspace";
import { optionalAction } from "../../store/storeAccess";
import { servicesRequest, useServiceEnabled } from "../../store/services";
import { openSettings } from "../../store/settingsNav";
import { useShortcutKeys, useShortcutLabel } from "../../store/shortcuts";
import { DropdownMenu, anchorOf, type Anchor, type DropdownEntry } from "./DropdownMenu";
import { WindowControls, windowOps } from "./WindowControls";
import { WorkspaceTab } from "./WorkspaceTab";
import { useInputBroadcast } from "../../../terminal/store/broadcast";
import { promptQuickConnect } from "../../../hosts/store/quickConnect";
import { quickConnectDeps } from "../../../hosts/store/launchServices";
import { Bot, Radio, Search } from "lucide-react";
import { zuzizPanel } from "../../../copilot/store/zuzizStore";
import { cn } from "../../../kit/ui";
import { TransfersButton } from "../../../files/transfer/view/TransfersButton";
import { HubButton } from "../../../agents/hub/view/SessionChips";
import { bindTransferSettings } from "../../../files/transfer/store/transferStore";
import { toggleVoiceCommands } from "../../../dictation/view/VoiceCommands";
import { useVoiceStore } from "../../../dictation/store/voiceCommands";

// The queue reads its concurrency from the settings and starts more when it changes.
bindTransferSettings(
  () => useTerminalStore.getState().settings.transferConcurrency,
  (n) => useTerminalStore.getState().updateSettings({ transferConcurrency: n }),
  (changed) =>
    useTerminalStore.subscribe((s, prev) => {
      if (s.settings.transferConcurrency !== prev.settings.transferConcurrency) changed();
    }),
);

const LAYOUT_CHOICES: { value: LayoutChoice; title: string; icon: ReactNode }[] = [
  { value: "single", title: "Single pane", icon: <Square /> },
  { value: "split-h", title: "Side by side", icon: <Columns2 /> },
  { value: "split-v", title: "Stacked", icon: <Rows2 /> },
  { value: "grid-2x2", title: "2×2 grid", icon: <Grid2x2 /> },
  { value: "free", title: "Free-floating windows", icon: <AppWindow /> },
  { value: "tabs", title: "Tabs", icon: <Layers /> },
];

// How far the pointer moves with the button held before the window drag starts.
const DRAG_START_PX = 3;
// Presses on these never start a window drag.
const NOT_DRAG = "button, a, input, select, textarea, [role='tab'], [role='menu'], [data-no-window-drag]";

function useLargeWindow(): boolean {
  const query = "(min-width: 768px)";
  const [large, setLarge] = useState(() => typeof window === "undefined" || typeof window.matchMedia !== "function" || window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const m = window.matchMedia(query);
    const on = () => setLarge(m.matches);
    m.addEventListener("change", on);
    return () => m.removeEventListener("change", on);
  }, []);
  return large;
}

export function TitleBar() {
  const workspaces = useTerminalStore((s) => s.workspaces);
  const activeWorkspaceId = useTerminalStore((s) => s.activeWorkspaceId);
  const activeSessionId = useTerminalStore((s) => s.activeSessionId);
  const voiceListening = useVoiceStore((s) => s.isListening);
  const snapToGrid = useTerminalStore((s) => s.snapToGrid);
  const store = useTerminalStore.getState;
  const large = useLargeWindow();
  const [more, setMore] = useState<Anchor | null>(null);
  const broadcast = useInputBroadcast((s) => s.broadcast);
  const paletteKeys = useShortcutKeys("command-palette");
  const paletteLabel = useShortcutLabel("command-palette");
  const settingsKeys = useShortcutLabel("settings");
  const openPalette = () => store().setCommandPaletteOpen(true);
  const searchTip = paletteLabel ? "Search hosts and commands (" + paletteLabel + ")" : "Search hosts and commands";
  const sessions = useTerminalStore((s) => s.sessions);
  const moreRef = useRef<HTMLButtonElement>(null);
  const vaultState = useVaultState();
  const syncOn = useServiceEnabled("device-sync");
  const backupOn = useServiceEnabled("cloud-backup");
  const cloudOn = syncOn || backupOn;
  const teamsOn = useServiceEnabled("teams");
  const active = shownWorkspace(workspaces, activeWorkspaceId);
  const layoutValue = layoutChoiceOf(active, active.sessionIds.filter((id) => id in sessions).length);
  const chooseLayout = (v: LayoutChoice) => applyLayout(active, v);

  // The window manager takes over the pointer once a drag starts, so it starts only when the
  // pointer moves with the button held: a plain click or double-click stays with the page.
  const onDragRegionDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || (e.target as HTMLElement).closest(NOT_DRAG)) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const stop = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", stop);
    };
    const onMove = (m: globalThis.MouseEvent) => {
      if ((m.buttons & 1) === 0) return stop();
      if (Math.abs(m.clientX - x0) < DRAG_START_PX && Math.abs(m.clientY - y0) < DRAG_START_PX) return;
      stop();
      void windowOps.startDragging().catch(() => {});
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", stop);
  };
  const onDragRegionDouble = (e: MouseEvent) => {
    if ((e.target as HTMLElement).closest(NOT_DRAG)) return;
    void windowOps.toggleMaximize().catch(() => {});
  };

  const reconnect = optionalAction<(id: string) => unknown>("reconnectSession");
  const moreEntries: DropdownEntry[] = [
    { key: "quick-connect", label: "Quick connect", onSelect: () => void promptQuickConnect(quickConnectDeps(useTerminalStore)) },
    { key: "manage-hosts", label: "Manage hosts", onSelect: () => store().setHostManagerOpen(true) },
    { key: "snippets", label: "Snippets", onSelect: () => store().setSnippetDrawerOpen(true) },
    { key: "port-forwarding", label: "Port forwarding", onSelect: () => store().setPortForwardOpen(true) },
    { key: "vault", label: "Vault", hint: vaultStatusLabel(vaultState), onSelect: () => store().setVaultModalOpen(true) },
    ...(cloudOn ? [{ key: "cloud", label: "Cloud sync and backup", onSelect: () => cloudDialogs.getState().show("cloudBackup", "overview") }] : []),
    ...(teamsOn ? [{ key: "teams", label: "Teams", onSelect: () => cloudDialogs.getState().show("teams") }] : []),
    { key: "services", label: "Services", onSelect: () => servicesRequest.getState().show() },
    ...(reconnect
      ? [
          { key: "sep-session", separator: true as const },
          { key: "reconnect", label: "Reconnect session", disabled: !activeSessionId, onSelect: () => activeSessionId && reconnect(activeSessionId) },
        ]
      : []),
    { key: "voice", label: voiceListening ? "Stop voice commands" : "Voice commands", onSelect: toggleVoiceCommands },
    { key: "sep-commands", separator: true },
    { key: "all-commands", label: "All commands", hint: paletteKeys ?? undefined, onSelect: openPalette },
  ];

  return (
    <header
      className="flex h-10 shrink-0 items-center gap-2 border-b border-line bg-surface pl-3 select-none"
      data-drag-region=""
      onMouseDown={onDragRegionDown}
      onDoubleClick={onDragRegionDouble}
    >
      <div className="flex shrink-0 items-center gap-2" title="Quenvel">
        <svg viewBox="0 0 16 16" className="size-4 text-fg" aria-hidden="true">
          <rect x="1.5" y="2.5" width="13" height="11" rx="2" fill="none" stroke="currentColor" strokeWidth="1.5" />
          <path d="M4.5 6l2 2-2 2M8 10.5h3.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
        <span className="text-sm font-semibold">Quenvel</span>
      </div>
      <span aria-hidden="true" className="h-5 w-px shrink-0 bg-line" />
      <div role="tablist" aria-label="Workspaces" className="flex min-w-0 items-center gap-1 overflow-x-auto [scrollbar-width:none]">
        {workspaces.map((w, i) => (
          <WorkspaceTab
            key={w.id}
            workspace={w}
            active={w.id === active.id}
            canDelete={workspaces.length > 1}
            previousId={workspaces[i - 1]?.id}
            nextId={workspaces[i + 1]?.id}
          />
        ))}
      </div>
      <IconButton size="sm" label="New workspace" icon={<Plus />} onClick={createWorkspaceByPrompt} />
      <div className="h-full min-w-4 flex-1" />
      {large && (
        <div className="flex shrink-0 items-center gap-1" data-no-window-drag="">
          {active.layoutMode === "cascading" && (
            <>
              <IconButton
                size="sm"
                label={snapToGrid ? "Snap windows: on" : "Snap windows: off"}
                active={snapToGrid}
                icon={<Magnet />}
                onClick={() => store().toggleSnapToGrid()}
              />
              <IconButton size="sm" label="Cascade windows" icon={<Layers />} onClick={() => store().autoCascadeWindows(active.id)} />
            </>
          )}
          <SegmentedControl
            mode="radio"
            size="sm"
            aria-label="Layout"
            value={layoutValue}
            onChange={chooseLayout}
            items={LAYOUT_CHOICES.map((c) => ({ value: c.value, label: <span className="sr-only">{c.title}</span>, icon: c.icon, title: c.title }))}
          />
        </div>
      )}
      {large && <span aria-hidden="true" className="h-5 w-px shrink-0 bg-line" />}
      <div className="flex shrink-0 items-center gap-1" data-no-window-drag="">
        <NewLocalTerminalButton />
        <TransfersButton />
        {broadcast && broadcast.workspaceId === active.id ? (
          <button
            type="button"
            aria-pressed="true"
            className={cn("flex h-7 items-center gap-1 rounded-md bg-danger px-2 text-xs font-medium text-canvas")}
            title={
              broadcast.targets.length === 1
                ? "Typing goes to 1 pane marked Broadcasting (connected ones only). Click to stop."
                : "Typing goes to " + broadcast.targets.length + " panes marked Broadcasting (connected ones only). Click to stop."
            }
            onClick={() => useInputBroadcast.getState().stop()}
          >
            <Radio className="size-3.5" />
            {"Broadcasting · " + broadcast.targets.length}
          </button>
        ) : (
          <IconButton
            size="sm"
            label="Broadcast input to all panes in this workspace (choose panes in a pane's menu)"
            icon={<Radio />}
            onClick={() => useInputBroadcast.getState().broadcastAll(active.id, active.sessionIds.filter((id) => id in sessions))}
          />
        )}
        <HubButton />
        <ZuzizButton />
        <button
          type="button"
          aria-label={searchTip}
          title={searchTip}
          onClick={openPalette}
          className="flex h-7 shrink-0 items-center gap-1.5 rounded-md px-1.5 text-muted transition-colors hover:bg-hover hover:text-fg"
        >
          <Search className="size-4" aria-hidden="true" />
          <span className="hidden items-center gap-1.5 xl:flex" aria-hidden="true">
            <span className="text-xs">Search</span>
            {paletteKeys?.map((k, i) => <Kbd key={i}>{k}</Kbd>)}
          </span>
        </button>
        <IconButton ref={moreRef} size="sm" label="More" icon={<MoreHorizontal />} active={!!more} onClick={(e) => {
            const el = e.currentTarget;
            setMore((m) => (m ? null : anchorOf(el)));
          }} />
        <IconButton size="sm" label={settingsKeys ? "Settings (" + settingsKeys + ")" : "Settings"} icon={<Settings />} onClick={openSettings} />
      </div>
      {more && <DropdownMenu anchor={more} align="end" entries={moreEntries} label="More" onClose={() => setMore(null)} />}
      <WindowControls />
    </header>
  );
}

function ZuzizButton() {
  const open = zuzizPanel((z) => z.isOpen);
  const working = zuzizPanel((z) => z.isGenerating);
  const tip = open ? "Hide Viruz" : "Show Viruz";
  return (
    <button
      type="button"
      aria-pressed={open}
      title={tip}
      onClick={() => zuzizPanel.getState().toggleOpen()}
      className={cn(
        "flex h-7 shrink-0 items-center gap-1.5 rounded-md px-1.5 text-xs transition-colors hover:bg-hover hover:text-fg",
        open ? "bg-hover text-fg" : "text-muted",
      )}
    >
      <Bot className="size-4" aria-hidden="true" />
      Viruz
      {working && (
        <span role="status" aria-label="Working" title="Working" className="size-1.5 animate-pulse rounded-full bg-accent" />
      )}
    </button>
  );
}
