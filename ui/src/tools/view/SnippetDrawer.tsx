// The snippets drawer at the right edge: stored snippets to run in the active session or in
// several, and a few shell commands to run or insert.
import { useEffect, useRef, useState } from "react";
import { Bot, Play, Send, SquareTerminal, TextCursorInput } from "lucide-react";
import { Badge, Button, EmptyState, IconButton, SegmentedControl, CloseIcon, focusToRestore, openDialogCount, refocusIfLost } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { useInputBroadcast } from "../../terminal/store/broadcast";
import { useTerminalStore } from "../../terminal/store";
import { errorText } from "../../terminal/store/failure";
import { formOfSnippet, quickForm } from "../model/templates";
import { runSnippet, runSnippetOnSessions, writeCommand } from "../store/snippetRun";

export const QUICK_COMMANDS: readonly { title: string; category: string; command: string }[] = Object.freeze([
  { title: "Docker containers", category: "Docker", command: 'docker ps --format "table {{.Names}}\\t{{.Status}}\\t{{.Ports}}"' },
  { title: "Top memory processes", category: "System", command: "ps aux --sort=-%mem | head -n 10" },
  { title: "Follow nginx error log", category: "Logs", command: "sudo tail -f /var/log/nginx/error.log" },
  { title: "Git fetch and status", category: "Git", command: "git fetch && git status" },
]);

type Tab = "agents" | "shell";

const store = () => useTerminalStore.getState();
const closeDrawer = () => store().setSnippetDrawerOpen(false);

// The active session plus, while input broadcasting runs in the active workspace, its targets.
function presetSessions(): string[] {
  const s = store();
  const b = useInputBroadcast.getState().broadcast;
  const ids = s.activeSessionId ? [s.activeSessionId] : [];
  if (b && b.workspaceId === s.activeWorkspaceId) for (const t of b.targets) if (!ids.includes(t)) ids.push(t);
  return ids;
}

export function SnippetDrawer() {
  const open = useTerminalStore((s) => s.isSnippetDrawerOpen);
  return open ? <Drawer /> : null;
}

function Drawer() {
  const [tab, setTab] = useState<Tab>("agents");
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const active = useTerminalStore((s) => (s.activeSessionId ? s.sessions[s.activeSessionId] : undefined));
  const hostName = useTerminalStore((s) => s.savedHosts.find((h) => h.id === active?.hostId)?.name);
  const name = active ? sessionLabel(active, hostName) : "";

  // The focus goes back where it was when the drawer closes.
  const [focus] = useState(() => ({ restore: focusToRestore(), opener: typeof document !== "undefined" ? document.activeElement : null }));
  useEffect(
    () => () => {
      if (focus.restore?.isConnected) focus.restore.focus({ preventScroll: true });
      else refocusIfLost(focus.opener);
    },
    [focus],
  );
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    ref.current?.focus({ preventScroll: true });
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || openDialogCount() > 0) return;
      const t = e.target as Node | null;
      if (!(t === document.body || (t && ref.current?.contains(t)))) return;
      e.preventDefault();
      closeDrawer();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <aside
      ref={ref}
      tabIndex={-1}
      aria-label="Snippets"
      className="focus:outline-none fixed top-10 right-0 bottom-0 z-[9000] flex w-96 max-w-full flex-col gap-3 border-l border-line bg-surface p-3 shadow-modal"
    >
      <div className="flex items-center gap-2">
        <h2 className="flex-1 text-sm font-medium">Snippets</h2>
        <IconButton size="sm" label="Close (Esc)" icon={<CloseIcon />} onClick={closeDrawer} />
      </div>
      <SegmentedControl<Tab>
        size="sm"
        fullWidth
        aria-label="Snippets"
        value={tab}
        onChange={setTab}
        items={[
          { value: "agents", label: "Agents" },
          { value: "shell", label: "Shell" },
        ]}
      />
      {tab === "agents" ? <AgentsTab activeId={activeId} name={name} /> : <ShellTab activeId={activeId} name={name} connected={active?.status === "connected"} />}
    </aside>
  );
}

function AgentsTab({ activeId, name }: { activeId: string | null; name: string }) {
  const snippets = useTerminalStore((s) => s.snippets);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <p className="text-xs text-muted">{activeId ? "Runs in " + name : "Open a session to run snippets."}</p>
      {snippets.length === 0 ? (
        <EmptyState icon={<Bot />} title="No agent snippets" description="Snippets you save for AI agents appear here." />
      ) : (
        <ul className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">
          {snippets.map((s) => (
            <li key={s.id} aria-label={s.title} className="flex flex-col gap-1 rounded-md border border-line p-2">
              <div className="flex items-center gap-2">
                <span className="min-w-0 flex-1 truncate text-sm font-medium">{s.title}</span>
                {s.agent && <Badge>{s.agent}</Badge>}
              </div>
              {s.description && <p className="line-clamp-2 text-xs text-muted">{s.description}</p>}
              {s.directory && <code className="truncate font-mono text-xs text-muted">{s.directory}</code>}
              <div className="flex gap-2">
                <Button
                  size="sm"
                  variant="primary"
                  icon={<Play />}
                  disabled={!activeId}
                  onClick={() => {
                    if (!activeId) return;
                    closeDrawer();
                    void runSnippet(formOfSnippet(s), activeId);
                  }}
                >
                  Run in terminal
                </Button>
                <Button
                  size="sm"
                  icon={<SquareTerminal />}
                  title="Choose several open sessions to send this snippet to"
                  onClick={() => runSnippetOnSessions(formOfSnippet(s), presetSessions())}
                >
                  Run on sessions
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function ShellTab({ activeId, name, connected }: { activeId: string | null; name: string; connected: boolean }) {
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const blocked = !isDesktop()
    ? "Sending commands to a terminal is available in the desktop app."
    : !activeId
      ? "No active terminal session. Open or select a session first."
      : !connected
        ? 'Session "' + name + '" is disconnected.'
        : null;
  const line = blocked ?? (failure !== null ? "Couldn’t send the command: " + failure : "Runs in " + name + ". Insert types the command without pressing Enter.");
  const send = async (command: string, run: boolean) => {
    if (!activeId || blocked) return;
    setSending(true);
    setFailure(null);
    try {
      if (run) await writeCommand(activeId, command);
      else await store().typeAtPrompt(activeId, command);
      setSending(false);
      if (run) closeDrawer();
    } catch (e) {
      setSending(false);
      setFailure(errorText(e));
    }
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <p className="text-xs text-muted" role="status">
        {line}
      </p>
      <ul className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">
        {QUICK_COMMANDS.map((q) => (
          <li key={q.title} aria-label={q.title} className="flex flex-col gap-1 rounded-md border border-line p-2">
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate text-sm font-medium">{q.title}</span>
              <Badge>{q.category}</Badge>
            </div>
            <code className="font-mono text-xs break-all text-muted">{q.command}</code>
            <div className="flex gap-2">
              <Button
                size="sm"
                variant="primary"
                icon={<Send />}
                title="Run the command in the active terminal"
                disabled={!!blocked || sending}
                onClick={() => void send(q.command, true)}
              >
                {sending ? "Sending…" : "Run"}
              </Button>
              <Button
                size="sm"
                icon={<TextCursorInput />}
                title="Type the command into the active terminal without pressing Enter"
                disabled={!!blocked || sending}
                onClick={() => void send(q.command, false)}
              >
                Insert
              </Button>
              <Button size="sm" variant="ghost" onClick={() => runSnippetOnSessions(quickForm(q.title, q.command), presetSessions())}>
                Run on several sessions
              </Button>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
