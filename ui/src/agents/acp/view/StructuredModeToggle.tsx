// The title-bar button that flips a session between its terminal and its structured agent.
import { MessagesSquare } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { cn, StatusDot } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { statusBadge } from "../model/publish";
import { AGENT_HUB, agentsOf, setAgentView, useAcpStore } from "../store/acpStore";

export function StructuredModeToggle({ sessionId }: { sessionId: string }) {
  const on = useServiceEnabled(AGENT_HUB);
  const agents = useAcpStore(useShallow((s) => agentsOf(s.agents, sessionId)));
  const view = useAcpStore((s) => s.views[sessionId]);
  if (!on || agents.length === 0) return null;
  const shown = agents.find((e) => e.meta.id === view?.agentId) ?? agents[0];
  const open = !!view?.open;
  const badge = statusBadge(shown.state);
  const label = open ? "Show the terminal" : "Show " + shown.meta.name + " (structured mode)";
  return (
    <button
      type="button"
      data-structured-toggle=""
      aria-pressed={open}
      aria-label={label}
      title={label}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => setAgentView(sessionId, !open, shown.meta.id)}
      className={cn(
        "flex shrink-0 items-center gap-1.5 rounded-md border px-1.5 py-0.5 text-xs",
        open ? "border-accent bg-accent/10 text-fg" : "border-line text-muted hover:bg-hover hover:text-fg",
      )}
    >
      <MessagesSquare className="size-3.5" aria-hidden="true" />
      <span className="max-w-32 truncate">{shown.meta.name}</span>
      <StatusDot tone={badge.tone} live={badge.pulse} />
      <span>{badge.label}</span>
      {agents.length > 1 && <span className="text-subtle">{"+" + (agents.length - 1)}</span>}
    </button>
  );
}
