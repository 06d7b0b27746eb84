// The settings page "Keyboard shortcuts": every action of this build by group, its keys, and
// recording a new combination with the page's own shortcuts held back meanwhile.
import { useEffect, useState } from "react";
import { RotateCcw, X } from "lucide-react";
import { Button, IconButton, Kbd, SectionHeader, cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import type { Settings } from "../../model/settings";
import {
  SHORTCUT_ACTIONS,
  SHORTCUT_GROUPS,
  SHORTCUTS_TO_COME,
  activeAltCombos,
  comboFromEvent,
  comboLabel,
  comboMap,
  comboParts,
  effectiveCombo,
  hasShortcutOverride,
  isShortcutAvailableIn,
  isTerminalControlCombo,
  validateCombo,
  type ShortcutAction,
} from "../../model/shortcuts";
import { APPLE, resetAllShortcuts, resetShortcut, setShortcut, shortcutActionLabel, suspendShortcuts } from "../../store/shortcuts";

type Recording = null | { id: string; error?: string } | { id: string; conflict: string; ids: string[] };

// The actions the page lists: those of this build whose service is on.
export function listedShortcuts(settings: Settings): ShortcutAction[] {
  return SHORTCUT_ACTIONS.filter((a) => !SHORTCUTS_TO_COME.has(a.id) && isShortcutAvailableIn(a, settings));
}

const labels = (ids: readonly string[]) => ids.map(shortcutActionLabel).join(", ");

function useRecorder(recording: Recording, setRecording: (r: Recording) => void) {
  const id = recording && !("conflict" in recording) ? recording.id : null;
  useEffect(() => {
    if (!id) return;
    const release = suspendShortcuts();
    const plain = (e: KeyboardEvent) => !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape" && plain(e)) return setRecording(null);
      if ((e.key === "Backspace" || e.key === "Delete") && plain(e)) {
        setShortcut(id, null);
        return setRecording(null);
      }
      const combo = comboFromEvent(e);
      if (!combo) return;
      const message = validateCombo(combo);
      if (message) return setRecording({ id, error: comboLabel(combo, APPLE) + ": " + message });
      const settings = useTerminalStore.getState().settings;
      const others = SHORTCUT_ACTIONS.filter((a) => a.id !== id && effectiveCombo(a.id, settings) === combo).map((a) => a.id);
      if (others.length > 0) return setRecording({ id, conflict: combo, ids: others });
      setShortcut(id, combo);
      setRecording(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      release();
    };
  }, [id, setRecording]);
}

export function ShortcutSettings() {
  const settings = useTerminalStore((s) => s.settings);
  const [recording, setRecording] = useState<Recording>(null);
  useRecorder(recording, setRecording);
  const listed = listedShortcuts(settings);
  const main = comboMap(settings);
  const overridden = Object.keys(settings.shortcuts ?? {}).length > 0;
  return (
    <section id="settings-shortcuts" className="flex flex-col gap-3 px-5 py-4">
      <SectionHeader
        title="Keyboard shortcuts"
        description="Click a shortcut to change it. Backspace removes it, Esc cancels"
        actions={
          overridden && (
            <Button size="sm" variant="ghost" icon={<RotateCcw />} onClick={resetAllShortcuts}>
              Reset all
            </Button>
          )
        }
      />
      {SHORTCUT_GROUPS.map((group) => {
        const actions = listed.filter((a) => a.group === group);
        if (actions.length === 0) return null;
        return (
          <div key={group} className="flex flex-col">
            <SectionHeader size="sm" title={group} />
            {actions.map((a) => {
              const combo = effectiveCombo(a.id, settings);
              return (
                <ShortcutRow
                  key={a.id}
                  action={a}
                  combo={combo}
                  overridden={hasShortcutOverride(settings, a.id)}
                  sharing={combo ? (main.get(combo) ?? []).filter((x) => x !== a.id) : []}
                  alternatives={activeAltCombos(a.id, settings, APPLE)}
                  state={recording?.id === a.id ? recording : null}
                  onRecord={(r) => setRecording(r)}
                />
              );
            })}
          </div>
        );
      })}
    </section>
  );
}

export function ShortcutRow({
  action,
  combo,
  overridden,
  sharing,
  alternatives,
  state,
  onRecord,
}: {
  action: ShortcutAction;
  combo: string | null;
  overridden: boolean;
  sharing: readonly string[];
  alternatives: readonly string[];
  state: Recording;
  onRecord: (r: Recording) => void;
}) {
  const conflict = state && "conflict" in state ? state : null;
  const recordingNow = !!state && !conflict;
  const note = (() => {
    if (state && "error" in state && state.error) return <span className="text-danger">{state.error}</span>;
    if (sharing.length > 0) return <span className="text-warning">{"Also used by " + labels(sharing)}</span>;
    if (!APPLE && combo && isTerminalControlCombo(combo) && !action.inTerminal)
      return <span className="text-subtle">Goes to the program while a terminal has focus</span>;
    if (alternatives.length > 0) return <span className="text-subtle">{alternatives.join(", ") + " also works outside a terminal"}</span>;
    return null;
  })();
  const replace = () => {
    if (!conflict) return;
    for (const other of conflict.ids) setShortcut(other, null);
    setShortcut(action.id, conflict.conflict);
    onRecord(null);
  };
  return (
    <div data-setting-id={"shortcut:" + action.id} className="group flex flex-col gap-1 py-1.5">
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-sm text-fg">{action.label}</span>
        {overridden && !recordingNow && <IconButton size="sm" label="Reset to default" icon={<RotateCcw />} onClick={() => resetShortcut(action.id)} />}
        {combo && !recordingNow && (
          <IconButton
            size="sm"
            label="Remove shortcut"
            icon={<X />}
            className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
            onClick={() => setShortcut(action.id, null)}
          />
        )}
        <button
          type="button"
          aria-label={recordingNow ? "Recording a shortcut for " + action.label + "; press keys or Esc to cancel" : "Change shortcut for " + action.label}
          onClick={() => onRecord(state ? null : { id: action.id })}
          className={cn(
            "flex h-7 min-w-28 items-center justify-end gap-1 rounded-md border border-line px-2 text-xs transition-colors hover:bg-hover",
            recordingNow ? "border-ring text-fg" : "text-muted",
          )}
        >
          {conflict ? (
            comboParts(conflict.conflict, APPLE).map((k, i) => <Kbd key={i}>{k}</Kbd>)
          ) : recordingNow ? (
            "Press keys…"
          ) : combo ? (
            comboParts(combo, APPLE).map((k, i) => <Kbd key={i}>{k}</Kbd>)
          ) : (
            "Not set"
          )}
        </button>
      </div>
      {conflict ? (
        <div className="flex items-center gap-2 text-xs text-warning">
          <span className="min-w-0 flex-1">{comboLabel(conflict.conflict, APPLE) + " is used by " + labels(conflict.ids)}</span>
          <Button size="sm" variant="ghost" onClick={() => onRecord(null)}>
            Cancel
          </Button>
          <Button size="sm" variant="secondary" onClick={replace}>
            Replace
          </Button>
        </div>
      ) : (
        note && <div className="text-xs">{note}</div>
      )}
    </div>
  );
}
