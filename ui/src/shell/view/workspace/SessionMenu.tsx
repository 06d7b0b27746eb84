// The session menu: naming and colour, the pane layout actions, moving, backgrounding, closing.
import { useState } from "react";
import { Search, ListEnd, SquareTerminal, ChevronRight, Columns2, FolderOpen, LayoutGrid, Maximize2, Minimize2, MoveRight, Rows2, Server, SquareArrowOutUpRight, X, EyeOff, RefreshCw, Circle, ShieldCheck, ScrollText, Video } from "lucide-react";
import { cn, Button, Input } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { isLiveAndKeepable, workspaceSplits } from "../../store/layoutSlice";
import { shortcutLabel } from "../../store/shortcuts";
import { evenOut, moveToOwnTab, splitSession, splitTargets, toggleZoom, zoomGroup } from "../../store/paneActions";
import { splitOf } from "../../model/layout/splits";
import { optionalAction, requestCloseSession } from "../../store/storeAccess";
import type { SessionLike } from "../../model/layout/sessionInfo";
import { ContextPopup, MenuItem, MenuSeparator } from "./ContextPopup";
import { showSplitChooser } from "../../store/splitChooserState";
import { lastSegment } from "../../model/projects";
import { useInputBroadcast } from "../../../terminal/store/broadcast";
import { isLocalSessionRecord } from "../../../hosts/model/normalise";
import { useSecurityDialog } from "../../../prompts/store/securityDialog";
import { useServiceEnabled } from "../../store/services";
import { openFindBar } from "../../../terminal/store/findState";
import { copyCommandOutput, shellIntegrationDialog } from "../../../terminal/store/shellIntegration";
import { useActiveLogs, toggleSessionLog } from "../../../logs/store/logging";
import { useLogsView } from "../../../logs/store/logsView";
import { LOGGING_SERVICE } from "../../../logs/model/settings";
import { isDesktop } from "../../../bridge/bridge";
import { fileManager, useFilesPanels } from "../../../files/view/store/targets";
import { hasFiles } from "../../../files/view/view/PaneFiles";
import { startFolder } from "../../../files/view/view/FilesPanel";
import type { Session } from "../../../terminal/model/records";
import { useToolsPanel } from "../../../tools/store/toolsPanel";

export const SESSION_COLORS = [
  { name: "Blue", value: "#4364f7" },
  { name: "Green", value: "#10b981" },
  { name: "Amber", value: "#f59e0b" },
  { name: "Red", value: "#f43f5e" },
  { name: "Purple", value: "#8b5cf6" },
  { name: "Cyan", value: "#06b6d4" },
  { name: "Grey", value: "#64748b" },
];

// `terminalTools`: the opener is the pane header, whose menu carries the terminal's tools.
export function SessionMenu({
  sessionId,
  position,
  onClose,
  terminalTools = false,
  onOpenAi,
}: {
  sessionId: string;
  position: { x: number; y: number };
  onClose: () => void;
  terminalTools?: boolean;
  onOpenAi?: () => void;
}) {
  const session = useTerminalStore((s) => s.sessions[sessionId]) as SessionLike | undefined;
  const workspaces = useTerminalStore((s) => s.workspaces);
  const store = useTerminalStore.getState;
  const [renaming, setRenaming] = useState(false);
  const [submenu, setSubmenu] = useState<"right" | "down" | null>(null);
  const [moving, setMoving] = useState(false);
  const broadcast = useInputBroadcast((s) => s.broadcast);
  const advanced = useServiceEnabled("ssh-advanced");
  const logging = useServiceEnabled(LOGGING_SERVICE);
  const logs = useActiveLogs((st) => st.active[sessionId]);
  const toolsOpen = useToolsPanel((st) => st.open[sessionId] === true);
  const filesOpen = useFilesPanels((st) => !!st.open[sessionId]);
  if (!session) return null;
  const w = workspaces.find((x) => x.sessionIds.includes(sessionId));
  const keepable = isLiveAndKeepable(session);
  const name = (typeof session.customName === "string" && session.customName) || String(session.name ?? "");
  const run = (fn: () => unknown) => () => {
    onClose();
    fn();
  };
  const updateName = optionalAction<(id: string, name: string) => void>("updateSessionName");
  const updateColor = optionalAction<(id: string, color: string) => void>("updateSessionColor");
  const reconnect = optionalAction<(id: string) => unknown>("reconnectSession");
  const security = advanced && !isLocalSessionRecord(session);
  const detach = optionalAction<(id: string) => void>("detachSession");

  const group = w ? zoomGroup(w, sessionId) : [];
  const zoomed = w?.zoomedSessionId === sessionId;
  const inSplit = w ? !!splitOf(workspaceSplits(w, store().sessions), sessionId) : false;
  const canEven = inSplit || (w?.layoutMode === "tiling" && !!w.tilingSizes);
  const layoutEntries = w && (group.length > 1 || w.layoutMode === "tabs" || inSplit || canEven);
  const { same, local } = splitTargets(session);
  const sameAsLocal = same?.kind === "folder" && local?.kind === "folder" && same.path === local.path;

  const splitItems = (dir: "right" | "down") => {
    const keys = shortcutLabel("split-" + dir);
    return (
      <div role="group" aria-label={dir === "right" ? "Split right" : "Split down"} className="ml-4 border-l border-line pl-1">
        {same && <MenuItem icon={same.kind === "folder" ? <FolderOpen /> : <Server />} label={same.kind === "folder" ? "Same folder" : "Same host"} hint={keys} onSelect={run(() => void splitSession(sessionId, dir, same))} />}
        {!sameAsLocal && (
          <MenuItem
            icon={<FolderOpen />}
            label={local?.path ? "Local shell in " + lastSegment(local.path) : "Local shell…"}
            hint={same ? null : keys}
            onSelect={run(() => void splitSession(sessionId, dir, local ?? { kind: "folder" }))}
          />
        )}
        <MenuItem icon={<ChevronRight />} label="Choose…" onSelect={run(() => showSplitChooser(sessionId, dir, position))} />
      </div>
    );
  };

  return (
    <ContextPopup position={position} onClose={onClose} role="menu" aria-label="Session" className="w-64">
      <div className="px-2 py-1.5">
        <div className="truncate font-medium">{name}</div>
        <div className="truncate font-mono text-xs text-subtle">{String(session.username ?? "") + "@" + String(session.host ?? "") + ":" + String(session.port ?? 22)}</div>
      </div>
      {updateName &&
        (renaming ? (
          <form
            className="flex flex-col gap-2 px-2 py-1.5"
            onSubmit={(e) => {
              e.preventDefault();
              const text = String(new FormData(e.currentTarget).get("name") ?? "").trim();
              if (text) {
                updateName(sessionId, text);
                onClose();
              }
            }}
          >
            <Input name="name" aria-label="Session name" defaultValue={name} autoFocus onFocus={(e) => e.currentTarget.select()} />
            <div className="flex justify-end gap-2">
              <Button size="sm" variant="ghost" type="button" onClick={() => setRenaming(false)}>
                Cancel
              </Button>
              <Button size="sm" variant="primary" type="submit">
                Save
              </Button>
            </div>
          </form>
        ) : (
          <MenuItem label="Rename…" onSelect={() => setRenaming(true)} />
        ))}
      {updateColor && (
        <div role="group" aria-label="Label colour" className="flex items-center gap-1 px-2 py-1.5">
          <button
            type="button"
            aria-label="No colour"
            title="No colour"
            aria-pressed={!session.accentColor}
            className={cn("size-4 rounded-full border border-line-strong", !session.accentColor && "ring-2 ring-ring")}
            onClick={() => updateColor(sessionId, "")}
          />
          {SESSION_COLORS.map((c) => (
            <button
              key={c.value}
              type="button"
              aria-label={c.name}
              title={c.name}
              aria-pressed={session.accentColor === c.value}
              className={cn("size-4 rounded-full", session.accentColor === c.value && "ring-2 ring-ring")}
              style={{ background: c.value }}
              onClick={() => updateColor(sessionId, c.value)}
            />
          ))}
        </div>
      )}
      {terminalTools && (
        <>
          <MenuSeparator />
          {hasFiles(session) && (
            <MenuItem label="Files" checked={filesOpen} onSelect={run(() => useFilesPanels.getState().toggle(sessionId))} />
          )}
          {isDesktop() && hasFiles(session) && (
            <MenuItem
              icon={<FolderOpen />}
              label="File manager"
              onSelect={run(() => fileManager.getState().open({ sessionId, remotePath: startFolder(session as Session) }))}
            />
          )}
          <MenuItem label="Session tools" checked={toolsOpen} onSelect={run(() => useToolsPanel.getState().toggle(sessionId))} />
          <MenuItem
            label="Notify when done"
            checked={session.notifyOnCompletion === true}
            onSelect={run(() => store().toggleSessionNotify(sessionId))}
          />
          {onOpenAi && <MenuItem label="AI assistants…" onSelect={run(onOpenAi)} />}
          <MenuSeparator />
          <MenuItem icon={<Search />} label="Find…" hint={shortcutLabel("find")} onSelect={run(() => openFindBar(sessionId))} />
          <MenuItem
            icon={<ListEnd />}
            label="Copy last command's output"
            hint={shortcutLabel("copy-command-output")}
            onSelect={run(() => void copyCommandOutput(sessionId))}
          />
          <MenuItem icon={<SquareTerminal />} label="Shell integration…" onSelect={run(() => shellIntegrationDialog.getState().show(sessionId))} />
        </>
      )}
      {layoutEntries && (
        <>
          <MenuSeparator />
          {group.length > 1 && (
            <MenuItem icon={zoomed ? <Minimize2 /> : <Maximize2 />} label={zoomed ? "Zoom out" : "Zoom pane"} hint={shortcutLabel("zoom-pane")} onSelect={run(() => toggleZoom(sessionId))} />
          )}
          {w.layoutMode === "tabs" &&
            (["right", "down"] as const).map((dir) => (
              <div key={dir}>
                <MenuItem
                  icon={dir === "right" ? <Columns2 /> : <Rows2 />}
                  label={dir === "right" ? "Split right" : "Split down"}
                  onSelect={() => setSubmenu((m) => (m === dir ? null : dir))}
                />
                {submenu === dir && splitItems(dir)}
              </div>
            ))}
          {inSplit && <MenuItem icon={<SquareArrowOutUpRight />} label="Move to its own tab" onSelect={run(() => moveToOwnTab(sessionId))} />}
          {canEven && <MenuItem icon={<LayoutGrid />} label="Even out panes" hint={shortcutLabel("even-panes")} onSelect={run(() => evenOut(sessionId))} />}
        </>
      )}
      {w && (
        <>
          <MenuSeparator />
          <MenuItem
            label="Broadcast input to this pane"
            checked={broadcast?.workspaceId === w.id && broadcast.targets.includes(sessionId)}
            onSelect={run(() => useInputBroadcast.getState().toggleTarget(w.id, sessionId))}
          />
          {(() => {
            const known = w.sessionIds.filter((id) => id in store().sessions);
            const all = broadcast?.workspaceId === w.id && known.every((id) => broadcast.targets.includes(id));
            return known.length > 1 && !all ? (
              <MenuItem label={"Broadcast to all " + known.length + " panes here"} onSelect={run(() => useInputBroadcast.getState().broadcastAll(w.id, known))} />
            ) : null;
          })()}
          {broadcast?.workspaceId === w.id && <MenuItem danger label="Stop broadcasting" onSelect={run(() => useInputBroadcast.getState().stop())} />}
        </>
      )}
      {logging && (
        <>
          <MenuSeparator />
          <MenuItem icon={<ScrollText />} label="Log to file" checked={!!logs?.log} onSelect={run(() => toggleSessionLog(sessionId, "log"))} />
          <MenuItem icon={<Video />} label="Record session" checked={!!logs?.cast} onSelect={run(() => toggleSessionLog(sessionId, "cast"))} />
          <MenuItem label="Logs and recordings…" onSelect={run(() => useLogsView.getState().show())} />
        </>
      )}
      {(security || reconnect) && <MenuSeparator />}
      {security && (
        <MenuItem
          icon={<ShieldCheck />}
          label="Connection security"
          onSelect={run(() => useSecurityDialog.getState().openSecurity(sessionId))}
        />
      )}
      {reconnect && <MenuItem icon={<RefreshCw />} label="Reconnect" onSelect={run(() => reconnect(sessionId))} />}
      {w && (
        <>
          <MenuItem icon={<MoveRight />} label="Move to workspace" onSelect={() => setMoving((m) => !m)} />
          {moving && (
            <div role="group" aria-label="Move to workspace" className="ml-4 border-l border-line pl-1">
              {workspaces
                .filter((x) => x.id !== w.id)
                .map((x) => (
                  <MenuItem
                    key={x.id}
                    icon={<Circle fill={x.color ?? "none"} stroke={x.color ?? "currentColor"} />}
                    label={x.name}
                    onSelect={run(() => store().moveSessionToWorkspace(sessionId, x.id))}
                  />
                ))}
              <MenuItem
                label="New workspace"
                onSelect={run(() => {
                  const id = store().createWorkspace("Workspace " + (store().workspaces.length + 1));
                  store().moveSessionToWorkspace(sessionId, id);
                  store().setActiveSession(sessionId);
                })}
              />
            </div>
          )}
        </>
      )}
      <MenuSeparator />
      {keepable && detach && <MenuItem icon={<EyeOff />} label="Keep running in the background" onSelect={run(() => detach(sessionId))} />}
      <MenuItem icon={<X />} danger label={keepable ? "Close" : "Close session"} onSelect={run(() => void requestCloseSession(sessionId))} />
    </ContextPopup>
  );
}
