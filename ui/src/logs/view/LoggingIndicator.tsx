// The pane header's mark of a session that logs or records; a click stops both.
import { Circle } from "lucide-react";
import { useActiveLogs, stopSessionLogs } from "../store/logging";

export function LoggingIndicator({ sessionId }: { sessionId: string }) {
  const entry = useActiveLogs((s) => s.active[sessionId]);
  if (!entry) return null;
  const label =
    entry.log && entry.cast ? "Logging and recording (click to stop)" : entry.cast ? "Recording (click to stop)" : "Logging to file (click to stop)";
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      data-logging-indicator=""
      className="flex size-5 items-center justify-center rounded text-danger hover:bg-hover"
      onClick={(e) => {
        e.stopPropagation();
        stopSessionLogs(sessionId);
      }}
    >
      <Circle className="size-2.5" fill="currentColor" />
    </button>
  );
}
