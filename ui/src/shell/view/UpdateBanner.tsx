// The offer of a newer version, bottom right: its progress while it downloads and installs.
import { ArrowDownToLine, X } from "lucide-react";
import { Button, IconButton, cn } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { percentOf } from "../model/updates";
import { useUpdateStore } from "../store/updateStore";
import { updateStore } from "../store/updateStore";

export function UpdateBanner() {
  const phase = useUpdateStore((s) => s.phase);
  const available = useUpdateStore((s) => s.availableVersion);
  const dismissed = useUpdateStore((s) => s.dismissedVersion);
  const progress = useUpdateStore((s) => s.progress);
  const error = useUpdateStore((s) => s.error);
  const sessionRestore = useTerminalStore((s) => s.settings.sessionRestore);
  const busy = phase === "downloading" || phase === "installing";
  const failed = phase === "error" && available !== undefined;
  if (available === undefined) return null;
  if (!busy && !failed && phase !== "available") return null;
  if (dismissed === available && !busy) return null;
  const percent = percentOf(progress);
  const { dismiss, installUpdate } = updateStore.getState();

  let line: { text: string; danger?: boolean };
  if (phase === "downloading") line = { text: percent === undefined ? "Downloading…" : "Downloading… " + percent + "%" };
  else if (phase === "installing") line = { text: "Installing. Quenvel will restart" };
  else if (failed) line = { text: error ?? "", danger: true };
  else
    line = {
      text:
        sessionRestore !== "empty"
          ? "Open terminals reopen and reconnect when Quenvel restarts"
          : "Open sessions will close when Quenvel restarts",
    };

  return (
    <div
      role="status"
      className="fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2 rounded-md border border-line bg-elevated p-3 shadow-lg"
    >
      <div className="flex items-start gap-2">
        <ArrowDownToLine className="mt-0.5 size-4 shrink-0 text-muted" aria-hidden="true" />
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="text-sm text-fg">{"Quenvel " + available + " is available"}</span>
          <span className={cn("text-xs", line.danger ? "text-danger" : "text-subtle")}>{line.text}</span>
        </div>
        {!busy && <IconButton size="sm" label="Later" icon={<X />} onClick={dismiss} />}
      </div>
      {phase === "downloading" && percent !== undefined && (
        <div className="h-0.5 w-full rounded-full bg-line" aria-hidden="true">
          <div className="h-full rounded-full bg-fg transition-[width]" style={{ width: percent + "%" }} />
        </div>
      )}
      {!busy && (
        <div className="flex justify-end gap-2">
          <Button size="sm" variant="ghost" onClick={dismiss}>
            Later
          </Button>
          <Button size="sm" variant="primary" onClick={() => void installUpdate()}>
            {failed ? "Try again" : "Update and restart"}
          </Button>
        </div>
      )}
    </div>
  );
}
