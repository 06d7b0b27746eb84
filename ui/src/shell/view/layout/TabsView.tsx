// The tabs mode: a strip of tabs above the panel area; a tab shows one pane or a split.
import { useEffect, useRef, useState } from "react";
import { useTerminalStore } from "../../../terminal/store";
import { workspaceSplits } from "../../store/layoutSlice";
import { recheckVisibility, refitTerminal } from "../../../terminal/widget/registry";
import type { Workspace } from "../../model/workspaces";
import { Divider } from "./Divider";
import { EmptyWorkspace } from "./EmptyWorkspace";
import { PaneFrame } from "./PaneFrame";
import { SessionTabStrip } from "./SessionTabStrip";
import { ZoomBar } from "./ZoomBar";
import { DIVIDER_HIT_OFFSET_PX, KEYBOARD_STEP } from "../../model/layout/constants";
import { effectiveZoom } from "../../store/paneActions";
import { nodeAt, paneRects, setSizesAt, splitDividers, tabGroups, type SplitBranch } from "../../model/layout/splits";
import { dragDivider, dragMinimum, nudgeDivider } from "../../model/layout/tiling";
import { SplitChooser } from "../workspace/SplitChooser";
import { NewTabOverlay } from "./NewTabOverlay";

export function TabsView({ workspace }: { workspace: Workspace }) {
  const sessions = useTerminalStore((s) => s.sessions);
  const activeWorkspaceId = useTerminalStore((s) => s.activeWorkspaceId);
  const activeSessionId = useTerminalStore((s) => s.activeSessionId);
  const store = useTerminalStore.getState;
  const area = useRef<HTMLDivElement>(null);
  const [live, setLive] = useState<{ root: number; tree: SplitBranch } | null>(null);

  const panes = workspace.sessionIds.filter((id) => id in sessions);
  const splits = workspaceSplits(workspace, sessions);
  const tabs = tabGroups(panes, splits);
  const active = workspace.activeSessionId && panes.includes(workspace.activeSessionId) ? workspace.activeSessionId : panes[0];
  const shown = tabs.find((t) => t.panes.includes(active)) ?? tabs[0];
  const zoomed = effectiveZoom(workspace);
  const shownZoom = zoomed && shown?.panes.includes(zoomed) ? zoomed : null;
  const rootIndex = shown?.split ? splits.indexOf(shown.split) : -1;
  const tree = live && live.root === rootIndex ? live.tree : shown?.split;
  const rects = tree && !shownZoom ? paneRects(tree) : null;

  useEffect(() => {
    if (shownZoom && activeSessionId && activeSessionId !== shownZoom && shown?.panes.includes(activeSessionId))
      store().setZoomedSession(workspace.id, null);
  }, [activeSessionId, shownZoom]); // eslint-disable-line react-hooks/exhaustive-deps

  const shownKey = (shown?.panes.join(",") ?? "") + "|" + (shownZoom ?? "");
  useEffect(() => {
    const t = setTimeout(() => {
      panes.forEach((id) => recheckVisibility(id));
      shown?.panes.forEach((id) => refitTerminal(id));
    }, 0);
    return () => clearTimeout(t);
  }, [shownKey]); // eslint-disable-line react-hooks/exhaustive-deps

  if (panes.length === 0) return <EmptyWorkspace workspace={workspace} />;

  const storeTree = (next: SplitBranch) => store().setTabSplits(workspace.id, splits.map((r, i) => (i === rootIndex ? next : r)));

  return (
    <div className="absolute inset-0 flex flex-col">
      <SessionTabStrip workspace={workspace} tabs={tabs} activeSessionId={active} />
      {shownZoom && <ZoomBar workspace={workspace} zoomed={shownZoom} group={shown.panes} />}
      <div ref={area} className="relative min-h-0 flex-1">
        {panes.map((id) => {
          const inShown = shown.panes.includes(id);
          const visible = inShown && (!shownZoom || id === shownZoom);
          const r = rects?.[id];
          return (
            <PaneFrame
              key={id}
              sessionId={id}
              visible={visible}
              focused={id === active}
              zoomable={!!shown.split && inShown}
              zoomed={id === shownZoom}
              framed={!!r}
              className="absolute"
              style={
                r
                  ? { left: r.x * 100 + "%", top: r.y * 100 + "%", width: r.w * 100 + "%", height: r.h * 100 + "%", padding: "calc(var(--spacing) * 0.5)" }
                  : { inset: 0 }
              }
              paneProps={{
                id: "tab-panel-" + id,
                role: "tabpanel",
                onFocusCapture: () => {
                  const s = store();
                  const w = s.workspaces.find((x) => x.id === workspace.id);
                  if (s.activeWorkspaceId === workspace.id && activeWorkspaceId === workspace.id && w?.sessionIds.includes(id) && s.activeSessionId !== id)
                    s.setActiveSession(id);
                },
              }}
            />
          );
        })}
        {tree &&
          !shownZoom &&
          splitDividers(tree).map((d) => {
            const row = d.dir === "row";
            const branch = nodeAt(tree, d.path);
            if (!branch) return null;
            const start = row ? d.rect.x : d.rect.y;
            const extent = row ? d.rect.w : d.rect.h;
            return (
              <Divider
                key={d.path.join(".") + ":" + d.index}
                orientation={row ? "vertical" : "horizontal"}
                label={row ? "Resize the panes on either side" : "Resize the panes above and below"}
                valueNow={d.at * 100}
                area={area}
                style={
                  row
                    ? { left: "calc(" + d.at * 100 + "% - " + DIVIDER_HIT_OFFSET_PX + "px)", top: d.rect.y * 100 + "%", height: d.rect.h * 100 + "%" }
                    : { top: "calc(" + d.at * 100 + "% - " + DIVIDER_HIT_OFFSET_PX + "px)", left: d.rect.x * 100 + "%", width: d.rect.w * 100 + "%" }
                }
                onDrag={(fraction, px) => {
                  const sizes = dragDivider(branch.sizes, d.index, (fraction - start) / extent, dragMinimum(px * extent, d.dir));
                  setLive({ root: rootIndex, tree: setSizesAt(tree, d.path, sizes) as SplitBranch });
                }}
                onDragEnd={() => {
                  if (live) storeTree(live.tree);
                  setLive(null);
                }}
                onEven={() => storeTree(setSizesAt(tree, d.path, branch.sizes.map(() => 1)) as SplitBranch)}
                onNudge={(delta) => storeTree(setSizesAt(tree, d.path, nudgeDivider(branch.sizes, d.index, delta * KEYBOARD_STEP)) as SplitBranch)}
              />
            );
          })}
        <NewTabOverlay workspaceId={workspace.id} />
      </div>
      <SplitChooser />
    </div>
  );
}
