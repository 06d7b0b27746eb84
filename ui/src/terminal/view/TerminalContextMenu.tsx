// The terminal area's right-click menu: copy, paste, select all, and the output of the command
// under the pointer when shell integration marks one.
import { ContextPopup, MenuItem } from "../../shell/view/workspace/ContextPopup";
import { copyCommandOutput } from "../store/shellIntegration";
import { copySelection, pasteClipboard, selectAll } from "./clipboard";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../store";
import { previewLauncherStore } from "../../preview/store/previewStore";
import { WEB_PREVIEW_SERVICE } from "../../preview/model/preview";

export interface TerminalMenuState {
  x: number;
  y: number;
  selected: boolean;
  commandRow: number | null;
}

export function TerminalContextMenu({ sessionId, menu, onClose }: { sessionId: string; menu: TerminalMenuState; onClose: () => void }) {
  const previewOn = useServiceEnabled(WEB_PREVIEW_SERVICE);
  const lineSession = useTerminalStore((s) => !!s.sessions[sessionId]?.protocol);
  const pick = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <ContextPopup position={{ x: menu.x, y: menu.y }} onClose={onClose} role="menu" data-terminal-menu={sessionId} className="min-w-52">
      <MenuItem label="Copy" hint="Ctrl+Shift+C" disabled={!menu.selected} onSelect={pick(() => void copySelection(sessionId, true))} />
      <MenuItem label="Paste" hint="Ctrl+Shift+V" onSelect={pick(() => void pasteClipboard(sessionId))} />
      <MenuItem label="Select all" onSelect={pick(() => selectAll(sessionId))} />
      {menu.commandRow !== null && (
        <MenuItem label="Copy this command's output" onSelect={pick(() => void copyCommandOutput(sessionId, menu.commandRow!))} />
      )}
      {previewOn && !lineSession && (
        <MenuItem label="Preview web app…" onSelect={pick(() => previewLauncherStore.getState().show(sessionId))} />
      )}
    </ContextPopup>
  );
}
