// The session tools panel at the right of a terminal pane: its history, the host's snippets,
// the command packs, and for a remote host the Health and Docker views while their services
// are on.
import { useLayoutEffect, useRef, useState } from "react";
import { SlidersHorizontal, X } from "lucide-react";
import { Button, IconButton, Input, ResizeHandle, SegmentedControl } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { useServiceEnabled } from "../../shell/store/services";
import { offeredViews, shownView, TOOLS_PANEL_MIN, TOOLS_PANEL_WIDTH, toolsPanelWidth, type ToolsView } from "../model/panel";
import { setToolsPanelWidth, useToolsPanel } from "../store/toolsPanel";
import { HealthView } from "./HealthView";
import { ContainersView } from "./ContainersView";
import { PackSwitches } from "./PackSwitches";
import { SnippetsTab } from "./SnippetsTab";
import { ToolsTab } from "./ToolsTab";
import { HistoryTab } from "./HistoryTab";

const TABS: Record<ToolsView, { label: string; title: string }> = {
  history: { label: "History", title: "Command history" },
  snippets: { label: "Snippets", title: "Snippets for this host" },
  tools: { label: "Tools", title: "Command packs: tmux, System, Git, Docker, WP-CLI, cPanel, WHM" },
  health: { label: "Health", title: "CPU, memory, disks and processes" },
  docker: { label: "Docker", title: "Docker containers and Kubernetes pods" },
};

// The width of the space the panel sits in, followed as it resizes.
function useParentWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const parent = ref.current?.parentElement;
    if (!parent) return;
    const follow = () => setWidth(parent.clientWidth);
    follow();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(follow);
    ro.observe(parent);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

export function ToolsPanel({ sessionId }: { sessionId: string }) {
  const session = useTerminalStore((s) => s.sessions[sessionId]);
  const stored = useTerminalStore((s) => s.settings.toolsPanelWidth);
  const healthOn = useServiceEnabled("server-health");
  const discoveryOn = useServiceEnabled("host-discovery");
  const chosen = useToolsPanel((s) => s.view[sessionId] ?? "history");
  const ref = useRef<HTMLElement>(null);
  const space = useParentWidth(ref);
  const [preview, setPreview] = useState<number | null>(null);
  const [search, setSearch] = useState("");
  const [customising, setCustomising] = useState(false);
  if (!session) return null;
  const offered = offeredViews(session, healthOn, discoveryOn);
  const view = shownView(chosen, offered);
  const width = preview ?? toolsPanelWidth(stored, space || Infinity);
  const connected = session.status === "connected";
  const choose = (v: ToolsView) => {
    setSearch("");
    useToolsPanel.getState().choose(sessionId, v);
  };

  return (
    <aside ref={ref} aria-label="Session tools" style={{ width }} className="relative flex min-h-0 shrink-0 flex-col gap-2 border-l border-line bg-surface py-2">
      <ResizeHandle
        edge="left"
        label="Resize session tools"
        width={width}
        min={TOOLS_PANEL_MIN}
        max={() => (ref.current?.parentElement?.clientWidth ?? Infinity) * 0.8}
        defaultWidth={TOOLS_PANEL_WIDTH}
        onPreview={setPreview}
        onCommit={setToolsPanelWidth}
      />
      <div className="flex items-center gap-2 px-2">
        <h2 className="flex-1 truncate text-sm font-medium">{customising ? "Customise tools" : "Session tools"}</h2>
        <Button size="sm" variant="ghost" icon={<SlidersHorizontal />} title="Choose which command packs to show" onClick={() => setCustomising(!customising)}>
          {customising ? "Back to tools" : "Customise tools"}
        </Button>
        <IconButton size="sm" label="Close" icon={<X />} onClick={() => useToolsPanel.getState().close(sessionId)} />
      </div>
      {customising ? (
        <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-2 pb-2">
          <p className="text-xs text-muted">
            Choose the command packs shown under Tools. cPanel and WHM are off until you turn them on; the panel suggests them on hosts that run cPanel.
          </p>
          <PackSwitches sessionId={sessionId} />
          <Button size="sm" variant="primary" className="self-end" onClick={() => setCustomising(false)}>
            Done
          </Button>
        </div>
      ) : (
        <>
          <div className="px-2">
            <SegmentedControl
              size="sm"
              fullWidth
              aria-label="Session tools"
              value={view}
              onChange={choose}
              items={offered.map((v) => ({ value: v, label: TABS[v].label, title: TABS[v].title }))}
            />
          </div>
          {(view === "history" || view === "snippets" || view === "tools") && (
            <div className="px-2">
              <Input size="sm" aria-label="Search" placeholder="Search" value={search} onChange={(e) => setSearch(e.target.value)} />
            </div>
          )}
          {view === "history" && <HistoryTab session={session} search={search} />}
          {view === "snippets" && <SnippetsTab session={session} search={search} />}
          {view === "tools" && <ToolsTab session={session} search={search} onCustomise={() => setCustomising(true)} />}
          {view === "health" && <HealthView key={sessionId + ":" + connected} sessionId={sessionId} host={session.host} connected={connected} />}
          {view === "docker" && <ContainersView key={sessionId + ":" + connected} sessionId={sessionId} connected={connected} />}
        </>
      )}
    </aside>
  );
}
