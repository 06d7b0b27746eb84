// Minimise, maximise or restore, and close: the window has no system title bar.
import { useEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { inShellWindow, shellInvoke } from "../../../bridge/bridge";
import { cn } from "../../../kit/ui";

// Outside the desktop shell's window there is no window to act on: nothing is called.
const op = <T,>(name: string) => (): Promise<T | undefined> =>
  inShellWindow() ? shellInvoke<T>("plugin:window|" + name, {}) : Promise.resolve(undefined);

export const windowOps = {
  minimize: op("minimize"),
  toggleMaximize: op("toggle_maximize"),
  close: op("close"),
  startDragging: op("start_dragging"),
  isMaximized: op<boolean>("is_maximized"),
};

const isMac = () => typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);

export function WindowControls() {
  const [maximized, setMaximized] = useState<boolean | null>(null);
  const shown = inShellWindow() && !isMac();
  useEffect(() => {
    if (!shown) return;
    let live = true;
    const ask = () =>
      windowOps
        .isMaximized()
        .then((m) => live && setMaximized(m === true))
        .catch(() => live && setMaximized((cur) => cur ?? false));
    void ask();
    window.addEventListener("resize", ask);
    return () => {
      live = false;
      window.removeEventListener("resize", ask);
    };
  }, [shown]);
  if (!shown || maximized === null) return null;
  const cls = "inline-flex h-10 w-11 items-center justify-center text-muted hover:bg-hover hover:text-fg";
  return (
    <div className="flex shrink-0 self-stretch" data-no-window-drag="" data-window-controls="">
      <button type="button" className={cls} aria-label="Minimise" title="Minimise" onClick={() => void windowOps.minimize().catch(() => {})}>
        <Minus className="size-4" />
      </button>
      <button
        type="button"
        className={cls}
        aria-label={maximized ? "Restore" : "Maximise"}
        title={maximized ? "Restore" : "Maximise"}
        onClick={() => void windowOps.toggleMaximize().catch(() => {})}
      >
        {maximized ? <Copy className="size-3.5" /> : <Square className="size-3.5" />}
      </button>
      <button
        type="button"
        className={cn(cls, "hover:bg-[#c42b1c] hover:text-white")}
        aria-label="Close"
        title="Close"
        onClick={() => void windowOps.close().catch(() => {})}
      >
        <X className="size-4" />
      </button>
    </div>
  );
}
