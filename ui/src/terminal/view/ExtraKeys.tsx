// Keys a touch keyboard lacks, over the active terminal. The buttons never take the focus;
// Ctrl and Alt stay down for the next typed key (the store applies them).
import { useEffect, useState } from "react";
import { Mic } from "lucide-react";
import { useTerminalStore } from "../store";
import { sendInput } from "../output/channel";
import { focusTerminal } from "../widget/registry";

const ESC = "\x1b";

export const EXTRA_KEYS: { label: string; send: string; name?: string }[] = [
  { label: "Esc", send: ESC },
  { label: "Tab", send: "\t" },
  { label: "^C", send: "\x03", name: "Interrupt (Ctrl+C)" },
  { label: "|", send: "|" },
  { label: "~", send: "~" },
  { label: "/", send: "/" },
  { label: "-", send: "-" },
  { label: "Up", send: ESC + "[A" },
  { label: "Down", send: ESC + "[B" },
  { label: "Left", send: ESC + "[D" },
  { label: "Right", send: ESC + "[C" },
];

const MODIFIERS = [
  { mod: "ctrl" as const, label: "Ctrl", name: "Control (applies to the next key)" },
  { mod: "alt" as const, label: "Alt", name: "Alt (applies to the next key)" },
];

const COARSE = "(pointer: coarse)";

function useCoarsePointer(): boolean {
  const [coarse, setCoarse] = useState(() => typeof matchMedia !== "undefined" && matchMedia(COARSE).matches);
  useEffect(() => {
    if (typeof matchMedia === "undefined") return;
    const q = matchMedia(COARSE);
    const on = () => setCoarse(q.matches);
    q.addEventListener("change", on);
    return () => q.removeEventListener("change", on);
  }, []);
  return coarse;
}

const keepFocus = (e: { preventDefault: () => void }) => e.preventDefault();
const keyClass = "min-w-9 rounded border border-line bg-surface px-2 py-1 text-xs text-fg active:bg-hover";

// `voice`: the page's voice-command toggle, when the page has voice commands.
export function ExtraKeys({ voice }: { voice?: { listening: boolean; toggle: () => void } }) {
  const coarse = useCoarsePointer();
  const sticky = useTerminalStore((s) => s.stickyModifier);
  const setSticky = useTerminalStore((s) => s.setStickyModifier);
  if (!coarse) return null;
  const press = (send: string) => {
    const id = useTerminalStore.getState().activeSessionId;
    setSticky(null);
    if (!id) return;
    void sendInput(id, send).catch(() => {});
    focusTerminal(id);
  };
  return (
    <div role="toolbar" aria-label="Extra keys" data-extra-keys="" className="flex shrink-0 flex-wrap gap-1 border-t border-line bg-canvas p-1">
      {MODIFIERS.map((m) => (
        <button
          key={m.mod}
          type="button"
          tabIndex={-1}
          aria-label={m.name}
          aria-pressed={sticky === m.mod}
          className={keyClass + (sticky === m.mod ? " bg-selected" : "")}
          onPointerDown={keepFocus}
          onMouseDown={keepFocus}
          onClick={() => {
            setSticky(sticky === m.mod ? null : m.mod);
            const id = useTerminalStore.getState().activeSessionId;
            if (id) focusTerminal(id);
          }}
        >
          {m.label}
        </button>
      ))}
      {EXTRA_KEYS.map((k) => (
        <button
          key={k.label}
          type="button"
          tabIndex={-1}
          aria-label={k.name ?? k.label}
          className={keyClass}
          onPointerDown={keepFocus}
          onMouseDown={keepFocus}
          onClick={() => press(k.send)}
        >
          {k.label}
        </button>
      ))}
      {voice && (
        <button
          type="button"
          tabIndex={-1}
          aria-label={voice.listening ? "Stop voice commands" : "Voice commands"}
          aria-pressed={voice.listening}
          className={keyClass + (voice.listening ? " bg-selected" : "")}
          onPointerDown={keepFocus}
          onMouseDown={keepFocus}
          onClick={voice.toggle}
        >
          <Mic className="size-3.5" />
        </button>
      )}
    </div>
  );
}
