// The main area: the active session's terminal, or a way to open one.
import { useTerminalStore } from "./store";
import { TerminalPane } from "./view/TerminalPane";

export function TerminalArea() {
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const session = useTerminalStore((s) => (s.activeSessionId ? s.sessions[s.activeSessionId] : undefined));
  const openLocal = useTerminalStore((s) => s.openLocalTerminal);
  if (activeId && session) {
    return (
      <div className="absolute inset-0" data-session-status={String(session.status)}>
        <TerminalPane sessionId={activeId} />
      </div>
    );
  }
  return (
    <div className="flex h-full items-center justify-center">
      <button
        type="button"
        className="rounded-md border border-line px-4 py-2 text-sm hover:bg-surface"
        onClick={() => void openLocal()}
      >
        Open a local terminal
      </button>
    </div>
  );
}
