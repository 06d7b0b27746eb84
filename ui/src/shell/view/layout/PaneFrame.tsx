// One pane: a header with the session's status, name and buttons, and its terminal.
import { useEffect, useState, type DragEvent, type PointerEvent, type ReactNode } from "react";
import { Maximize2, Minimize2, Minus, MoreHorizontal, Square, X, Copy, Bell, PanelRight, Sparkles } from "lucide-react";
import { cn, IconButton, StatusDot } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { TerminalPane } from "../../../terminal/view/TerminalPane";
import { isLiveAndKeepable } from "../../store/layoutSlice";
import { useShortcutLabel } from "../../store/shortcuts";
import { paneTitle, shownName, statusOf, type SessionLike } from "../../model/layout/sessionInfo";
import { toggleZoom } from "../../store/paneActions";
import { requestCloseSession } from "../../store/storeAccess";
import { SessionMenu } from "../workspace/SessionMenu";
import type { PopupPosition } from "../workspace/ContextPopup";
import { displayTitle } from "../../model/layout/tabOrder";
import { serverTitleOf, usePaneIndicators } from "../../store/indicators";
import { useBroadcastRole, useInputBroadcast } from "../../../terminal/store/broadcast";
import { PaneAuthOffer, PaneSignInChip } from "../../../prompts/view/PaneSignIn";
import { LoggingIndicator } from "../../../logs/view/LoggingIndicator";
import { FilesButton, PaneFilesPanel } from "../../../files/view/view/PaneFiles";
import { PaneBanners } from "../../../terminal/view/PaneBanners";
import { useRecentOutput } from "../../../terminal/view/recentOutput";
import { useToolsPanel } from "../../../tools/store/toolsPanel";
import { ToolsPanel } from "../../../tools/view/ToolsPanel";
import { registerPane } from "../../../terminal/store/paneCallbacks";
import { useFilesPanels } from "../../../files/view/store/targets";
import { AiAssistantsPopup, offersAiAssistants } from "../../../terminal/view/AiAssistants";
import { StructuredModeToggle } from "../../../agents/acp/view/StructuredModeToggle";
import { AgentSessionChip } from "../../../agents/hub/view/SessionChips";
import { TmuxChip } from "../../../agents/hub/view/TmuxPanel";
import { FocusViewOverlay } from "../../../agents/hub/view/FocusView";

export interface PaneFrameProps {
  sessionId: string;
  visible: boolean;
  focused: boolean;
  zoomable: boolean;
  zoomed: boolean;
  framed?: boolean;
  draggable?: boolean;
  onDragStartHeader?: (e: DragEvent) => void;
  onDragEndHeader?: (e: DragEvent) => void;
  onPointerDownHeader?: (e: PointerEvent) => void;
  windowControls?: boolean;
  className?: string;
  style?: React.CSSProperties;
  overlay?: ReactNode;
  paneProps?: React.HTMLAttributes<HTMLDivElement>;
}

const INTERACTIVE = "button, a, input, select, textarea, [role='menuitem'], [data-no-window-drag]";

// What the store knows of tmux in the pane's session, for tools that read the page.
function tmuxData(session: SessionLike): Record<string, string> {
  const t = session.tmux as { inTmux?: boolean; attachedSession?: string | null } | undefined;
  const listed = Array.isArray(session.detectedTmuxSessions) ? (session.detectedTmuxSessions as { name?: unknown }[]).map((x) => String(x.name)) : [];
  return {
    ...(t?.inTmux ? { "data-tmux-attached": t.attachedSession ?? "" } : {}),
    ...(listed.length > 0 ? { "data-tmux-listed": listed.join(" ") } : {}),
  };
}

export function PaneFrame(props: PaneFrameProps) {
  const { sessionId, visible, focused, zoomable, zoomed, framed = true } = props;
  const session = useTerminalStore((s) => s.sessions[sessionId]) as SessionLike | undefined;
  const hostName = useTerminalStore((s) => s.savedHosts.find((h) => h.id === (session?.hostId as string))?.name);
  const geometry = session?.windowPosition as { isMaximized?: boolean } | undefined;
  const setActive = useTerminalStore((s) => s.setActiveSession);
  const toggleMin = useTerminalStore((s) => s.toggleMinimizeWindow);
  const toggleMax = useTerminalStore((s) => s.toggleMaximizeWindow);
  const bell = usePaneIndicators((s) => s.bell[sessionId] === true);
  const serverTitle = usePaneIndicators(() => serverTitleOf(sessionId));
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [ai, setAi] = useState<PopupPosition | null>(null);
  const role = useBroadcastRole(sessionId);
  const zoomKeys = useShortcutLabel("zoom-pane");
  const targets = useInputBroadcast((s) => s.broadcast?.targets.length ?? 0);
  const recentOutput = useRecentOutput(sessionId);
  const toggleNotify = useTerminalStore((s) => s.toggleSessionNotify);
  const toolsOpen = useToolsPanel((s) => s.open[sessionId] === true);
  useEffect(
    () =>
      registerPane(sessionId, {
        openMenuAt: (point) => setMenu(point),
        openFilesAt: (folder) => useFilesPanels.getState().show(sessionId, folder),
      }),
    [sessionId],
  );
  if (!session) return null;
  const title = paneTitle(session, hostName);
  const status = statusOf(session, recentOutput);
  const keepable = isLiveAndKeepable(session);
  const zoomLabel = (zoomed ? "Zoom out (show all panes)" : "Zoom pane (hide the others)") + (zoomKeys ? " (" + zoomKeys + ")" : "");
  const shownTitle = displayTitle(serverTitle, shownName(session), String(session.name ?? ""), String(session.host ?? ""));

  return (
    <div
      {...props.paneProps}
      {...(visible ? { "data-pane-id": sessionId } : {})}
      aria-hidden={visible ? undefined : true}
      data-session-status={String(session.status)}
      {...tmuxData(session)}
      className={cn(
        "relative flex min-h-0 min-w-0 flex-col overflow-hidden bg-terminal",
        framed && "rounded-md border",
        framed && (focused ? "border-line-strong" : "border-line"),
        !visible && "hidden",
        props.className,
      )}
      style={props.style}
      onPointerDownCapture={() => {
        if (useTerminalStore.getState().activeSessionId !== sessionId) setActive(sessionId);
      }}
      onFocusCapture={() => {
        if (useTerminalStore.getState().activeSessionId !== sessionId) setActive(sessionId);
      }}
    >
      <div
        className={cn(
          "@container flex h-8 shrink-0 items-center gap-2 border-b border-line bg-surface px-2 text-xs",
          props.draggable && "cursor-grab",
          focused ? "text-fg" : "text-muted",
        )}
        draggable={props.draggable}
        onDragStart={props.onDragStartHeader}
        onDragEnd={props.onDragEndHeader}
        onPointerDown={props.onPointerDownHeader}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
        onDoubleClick={(e) => {
          if ((e.target as HTMLElement).closest(INTERACTIVE)) return;
          toggleZoom(sessionId);
        }}
      >
        <StatusDot tone={status.tone} live={status.pulse} label={status.label} />
        <span className="min-w-0 truncate font-medium" data-pane-label="" title={title.tooltip}>
          {title.title}
        </span>
        {title.detail && <span className="min-w-0 truncate font-mono text-subtle @max-md:hidden">{title.detail}</span>}
        {title.connecting.map((t) => (
          <span key={t} className="min-w-0 truncate text-subtle @max-xs:hidden">
            {t}
          </span>
        ))}
        {bell && (
          <span role="img" aria-label="The terminal rang the bell" className="text-warning">
            <Bell className="size-3" />
          </span>
        )}
        {shownTitle && (
          <span className="min-w-0 truncate text-subtle @max-xs:hidden" title={"Title set by the server: " + shownTitle}>
            {shownTitle}
          </span>
        )}
        <StructuredModeToggle sessionId={sessionId} />
        <AgentSessionChip sessionId={sessionId} />
        <span className="flex-1" />
        <TmuxChip sessionId={sessionId} />
        <span className="shrink-0 @max-xs:hidden" data-no-window-drag="" onPointerDown={(e) => e.stopPropagation()}>
          <PaneSignInChip sessionId={sessionId} />
        </span>
        <span className="shrink-0" data-no-window-drag="" onPointerDown={(e) => e.stopPropagation()}>
          <LoggingIndicator sessionId={sessionId} />
        </span>
        {session.notifyOnCompletion === true && (
          <IconButton size="sm" label="Notifying when done (click to turn off)" active icon={<Bell />} onClick={() => toggleNotify(sessionId)} />
        )}
        {offersAiAssistants(session) && (
          <IconButton size="sm" label="AI assistants" active={!!ai} icon={<Sparkles />} onClick={(e) => setAi(ai ? null : { anchor: e.currentTarget, align: "end" })} />
        )}
        {role && (
          <button
            type="button"
            data-broadcast-badge={role}
            data-no-window-drag=""
            className="rounded bg-danger px-1.5 py-0.5 text-[0.65rem] font-medium text-canvas"
            title={
              role === "target"
                ? "This pane receives what you type in any pane of this workspace. Click to stop sending to it."
                : targets === 1
                  ? "What you type here also goes to 1 other pane. Click to stop broadcasting."
                  : "What you type here also goes to " + targets + " other panes. Click to stop broadcasting."
            }
            onPointerDown={(e) => e.stopPropagation()}
            onClick={() => {
              const b = useInputBroadcast.getState();
              if (role === "target" && b.broadcast) b.toggleTarget(b.broadcast.workspaceId, sessionId);
              else b.stop();
            }}
          >
            Broadcasting
          </button>
        )}
        {(zoomable || zoomed) && (
          <IconButton
            size="sm"
            label={zoomLabel}
            active={zoomed}
            className={zoomed ? undefined : "@max-xs:hidden"}
            icon={zoomed ? <Minimize2 /> : <Maximize2 />}
            onClick={() => toggleZoom(sessionId)}
          />
        )}
        <FilesButton sessionId={sessionId} />
        <IconButton size="sm" label="Session tools" active={toolsOpen} icon={<PanelRight />} onClick={() => useToolsPanel.getState().toggle(sessionId)} />
        <IconButton size="sm" label="More" icon={<MoreHorizontal />} onClick={(e) => setMenu(anchorPoint(e.currentTarget))} />
        {props.windowControls && (
          <>
            <IconButton size="sm" label={keepable ? "Minimize (keeps running)" : "Minimize"} icon={<Minus />} onClick={() => toggleMin(sessionId)} />
            <IconButton
              size="sm"
              label={geometry?.isMaximized ? "Restore" : "Maximize"}
              icon={geometry?.isMaximized ? <Copy /> : <Square />}
              onClick={() => toggleMax(sessionId)}
            />
          </>
        )}
        <IconButton size="sm" label={keepable ? "Close" : "Close session"} icon={<X />} onClick={() => void requestCloseSession(sessionId)} />
      </div>
      <PaneAuthOffer sessionId={sessionId} />
      <PaneBanners sessionId={sessionId} />
      <div className="relative flex min-h-0 flex-1">
        <div className="relative min-h-0 min-w-0 flex-1">
          <TerminalPane sessionId={sessionId} />
          <FocusViewOverlay sessionId={sessionId} />
        </div>
        <PaneFilesPanel sessionId={sessionId} />
        {toolsOpen && <ToolsPanel sessionId={sessionId} />}
      </div>
      {role && (
        <div
          aria-hidden="true"
          data-broadcast-outline={role}
          className={cn("pointer-events-none absolute inset-0 z-20 border-2 border-danger", framed && "rounded-md")}
        />
      )}
      {props.overlay}
      {menu && (
        <SessionMenu
          sessionId={sessionId}
          position={menu}
          onClose={() => setMenu(null)}
          terminalTools
          onOpenAi={() => setAi(menu)}
        />
      )}
      {ai && <AiAssistantsPopup sessionId={sessionId} position={ai} onClose={() => setAi(null)} />}
    </div>
  );
}

function anchorPoint(el: HTMLElement): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 4 };
}
