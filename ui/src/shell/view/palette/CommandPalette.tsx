// The command palette: one search field over hosts, sessions, workspaces, layouts and tools,
// drawn above everything. It closes before the chosen entry runs and hands the keyboard back
// to where it was.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type RefObject } from "react";
import { createPortal } from "react-dom";
import { Search } from "lucide-react";
import { Kbd, cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { useInputBroadcast } from "../../../terminal/store/broadcast";
import { recentConnections } from "../../../hosts/store/recentConnections";
import { loadShells, useLocalShells } from "../../../hosts/store/localShells";
import { rankEntries, stepSelection } from "../../model/palette";
import { MatchHighlight } from "./MatchHighlight";
import { paletteEntries, type Entry } from "./paletteEntries";
import { useVaultState } from "../../../vault/view/MasterPasswordSection";

export const PAGE_STEP = 8;

export interface CommandPaletteProps {
  voiceListening?: boolean;
  onVoiceToggle?: () => void;
}

export function CommandPalette(props: CommandPaletteProps) {
  const open = useTerminalStore((s) => s.isCommandPaletteOpen);
  return open ? <OpenPalette {...props} /> : null;
}

function close() {
  useTerminalStore.getState().setCommandPaletteOpen(false);
}

function useRecents() {
  return useSyncExternalStore(recentConnections.subscribe, recentConnections.getState).recents;
}

// Remembers where the keyboard was and gives it back when the palette goes, unless something
// else took it meanwhile.
function useFocusHandBack(dialog: RefObject<HTMLDivElement | null>) {
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      const now = document.activeElement;
      const nowhere = !now || now === document.body || (dialog.current?.contains(now) ?? false);
      if (before && before !== document.body && before.isConnected && nowhere) before.focus({ preventScroll: true });
    };
  }, [dialog]);
}

function OpenPalette({ voiceListening, onVoiceToggle }: CommandPaletteProps) {
  const listId = useId();
  const state = useTerminalStore((s) => s);
  const broadcast = useInputBroadcast((s) => s.broadcast);
  const recents = useRecents();
  const shells = useLocalShells((s) => s.shells);
  const vault = useVaultState();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useFocusHandBack(dialog);
  useEffect(() => {
    input.current?.focus();
    void loadShells();
  }, []);

  const voice = onVoiceToggle ? { listening: !!voiceListening, toggle: onVoiceToggle } : undefined;
  const groups = useMemo(
    () => rankEntries(paletteEntries({ state, query, recents, shells, broadcast, voice, vault, now: Date.now() }), query),
    // the voice object is rebuilt per render; its two values are what counts
    [state, query, recents, shells, broadcast, voiceListening, onVoiceToggle, vault.mode, vault.isUnlocked, vault.protectedByKeyring],
  );
  const flat = useMemo(() => groups.flatMap((g) => g.items), [groups]);
  const count = flat.length;
  const at = count === 0 ? 0 : Math.min(selected, count - 1);
  const chosen = flat[at]?.entry;
  const rowId = (e: Entry) => listId + "-" + e.id;

  useEffect(() => {
    if (!chosen) return;
    document.getElementById(rowId(chosen))?.scrollIntoView?.({ block: "nearest" });
  }, [chosen?.id]);

  const run = (e: Entry | undefined) => {
    if (!e) return;
    close();
    e.run();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    let step = 0;
    if (e.key === "ArrowDown" || (e.key === "Tab" && !e.shiftKey) || (mod && e.key.toLowerCase() === "n")) step = 1;
    else if (e.key === "ArrowUp" || (e.key === "Tab" && e.shiftKey) || (mod && e.key.toLowerCase() === "p")) step = -1;
    else if (e.key === "PageDown") step = PAGE_STEP;
    else if (e.key === "PageUp") step = -PAGE_STEP;
    if (step !== 0) {
      e.preventDefault();
      setSelected(stepSelection(at, step, count));
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      run(chosen);
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      if (query) {
        setQuery("");
        setSelected(0);
      } else close();
    }
  };

  return createPortal(
    <div
      className="fixed inset-0 z-[99999] flex justify-center bg-scrim pt-[12vh] animate-fade-in"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        onKeyDown={onKeyDown}
        className="flex h-fit w-full max-w-[36rem] flex-col overflow-hidden rounded-lg border border-line bg-elevated shadow-modal"
      >
        <div className="flex items-center gap-2 border-b border-line px-3">
          <Search className="size-4 shrink-0 text-muted" aria-hidden="true" />
          <input
            ref={input}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-activedescendant={chosen ? rowId(chosen) : undefined}
            aria-autocomplete="list"
            spellCheck={false}
            autoComplete="off"
            placeholder="Search hosts and commands, or type user@host to connect"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            className="h-11 min-w-0 flex-1 bg-transparent text-sm text-fg outline-none placeholder:text-subtle"
          />
          <Kbd>Esc</Kbd>
        </div>
        <div id={listId} role="listbox" aria-label="Results" className="max-h-[min(60vh,26rem)] overflow-y-auto p-1">
          {count === 0 ? (
            <div className="px-3 py-6 text-center">
              <p className="text-sm text-fg">No results</p>
              <p className="mt-1 text-xs text-muted">Try a host name, IP address or command.</p>
            </div>
          ) : (
            groups.map((g) => (
              <div key={g.group} role="group" aria-label={g.group} className="py-1">
                <div className="px-2 pb-1 text-2xs font-medium text-subtle">{g.group}</div>
                {g.items.map((item) => {
                  const e = item.entry;
                  const isSelected = e === chosen;
                  return (
                    <div
                      key={e.id}
                      id={rowId(e)}
                      role="option"
                      aria-selected={isSelected}
                      data-command-id={e.id}
                      onMouseMove={() => !isSelected && setSelected(flat.indexOf(item))}
                      onMouseDown={(ev) => ev.preventDefault()}
                      onClick={() => run(e)}
                      className={cn("flex h-9 cursor-default items-center gap-2.5 rounded-md px-2 text-sm", isSelected && "bg-selected")}
                    >
                      <span className={cn("inline-flex size-4 shrink-0 [&>svg]:size-full", isSelected ? "text-fg" : "text-muted")}>{e.icon}</span>
                      <span className={cn("min-w-0 truncate", query && !isSelected ? "text-muted" : "text-fg")}>
                        <MatchHighlight text={e.title} positions={item.marks} />
                      </span>
                      {e.subtitle && <span className={cn("min-w-0 truncate text-xs text-subtle", e.subtitleMono && "font-mono")}>{e.subtitle}</span>}
                      <span className="ml-auto flex shrink-0 items-center gap-1.5">
                        {e.aside}
                        {e.shortcut?.map((k, i) => <Kbd key={i}>{k}</Kbd>)}
                      </span>
                    </div>
                  );
                })}
              </div>
            ))
          )}
        </div>
        <div className="flex items-center gap-3 border-t border-line px-3 py-1.5 text-2xs text-muted">
          <span className="flex items-center gap-1">
            <Kbd>↑</Kbd>
            <Kbd>↓</Kbd>
            Navigate
          </span>
          <span className="flex items-center gap-1">
            <Kbd>↵</Kbd>
            Open
          </span>
          <span className="flex items-center gap-1">
            <Kbd>Esc</Kbd>
            Close
          </span>
          <span className="ml-auto">{count + (count === 1 ? " result" : " results")}</span>
        </div>
      </div>
    </div>,
    document.body,
  );
}
