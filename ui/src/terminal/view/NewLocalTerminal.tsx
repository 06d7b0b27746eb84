// The new-local-terminal button: a click opens the default shell, the right click or the arrow
// opens a menu of the local shells (listed once from the core).
import { useState } from "react";
import { ChevronDown, TerminalSquare } from "lucide-react";
import { IconButton } from "../../kit/ui";
import { useTerminalStore } from "../store";
import { useShortcutLabel } from "../../shell/store/shortcuts";
import { openSettingsSection } from "../../shell/store/settingsNav";
import { ContextPopup, MenuItem, MenuSeparator } from "../../shell/view/workspace/ContextPopup";
import { loadShells, useLocalShells } from "../../hosts/store/localShells";
import { shellLabel, shellOptions } from "../../hosts/model/shells";

export function newLocalTerminalLabel(shell: string, keys: string, compact: boolean): string {
  return "New local terminal (" + shell + ")" + (keys ? " · " + keys : "") + (compact ? " · right-click to choose a shell" : "");
}

export function NewLocalTerminalButton({ compact = true }: { compact?: boolean }) {
  const defaultShell = useTerminalStore((s) => String(s.settings.defaultLocalShell ?? ""));
  const keys = useShortcutLabel("new-local-terminal");
  const { shells, listed } = useLocalShells();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const options = shellOptions(shells, defaultShell);
  const current = options.find((o) => o.id === defaultShell)?.label ?? shellLabel(defaultShell);
  const store = () => useTerminalStore.getState();
  const open = (x: number, y: number) => {
    void loadShells();
    setMenu({ x, y });
  };
  const pick = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };
  return (
    <span className="inline-flex items-center" onContextMenu={(e) => (e.preventDefault(), open(e.clientX, e.clientY))}>
      <IconButton size="sm" label={newLocalTerminalLabel(current, keys, compact)} icon={<TerminalSquare />} onClick={() => void store().openLocalTerminal()} />
      {!compact && (
        <IconButton
          size="sm"
          label="Choose a shell"
          icon={<ChevronDown />}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            open(r.left, r.bottom + 4);
          }}
        />
      )}
      {menu && (
        <ContextPopup position={menu} onClose={() => setMenu(null)} role="menu" className="min-w-64">
          <MenuItem label="New local terminal in your home folder" onSelect={pick(() => void store().openLocalTerminal())} />
          {options.map((o) => (
            <MenuItem
              key={o.id || "default"}
              label={o.label}
              hint={o.id === defaultShell ? "Default" : o.detail}
              onSelect={pick(() => void store().openLocalTerminal(o.id))}
            />
          ))}
          {!listed && <MenuItem label="Looking for shells…" disabled onSelect={() => {}} />}
          <MenuSeparator />
          <MenuItem label="Open local folder…" onSelect={pick(() => void store().createLocalFolderSession())} />
          <MenuItem label="Default shell…" onSelect={pick(() => openSettingsSection("settings-terminal-behaviour"))} />
        </ContextPopup>
      )}
    </span>
  );
}
