// The agent status of a worktree's session: from its agent record, else from the session.
import { Badge, StatusDot, type Tone } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { useAgentStore } from "../../store/records";
import type { AgentStatus } from "../../model/classify";

const LABELS: Record<AgentStatus, { label: string; tone: Tone; live?: boolean }> = {
  starting: { label: "Starting", tone: "success", live: true },
  working: { label: "Working", tone: "success", live: true },
  "needs-input": { label: "Needs you", tone: "warning" },
  "needs-approval": { label: "Needs approval", tone: "warning" },
  idle: { label: "Idle", tone: "neutral" },
  done: { label: "Done", tone: "success" },
  error: { label: "Error", tone: "danger" },
  "rate-limited": { label: "Rate limited", tone: "warning" },
  exited: { label: "Exited", tone: "neutral" },
};

export function StatusChip({ sessionId }: { sessionId?: string }) {
  const record = useAgentStore((s) => (sessionId ? s.records[sessionId] : undefined));
  const status = useTerminalStore((s) => (sessionId ? s.sessions[sessionId]?.status : undefined));
  let shown: { label: string; tone: Tone; live?: boolean };
  if (record) shown = LABELS[record.status];
  else if (!status) shown = { label: "Not open", tone: "neutral" };
  else if (status === "connected") shown = { label: "Open", tone: "success" };
  else if (status === "disconnected") shown = { label: "Disconnected", tone: "danger" };
  else shown = { label: "Connecting", tone: "warning", live: true };
  return (
    <span title={record?.activity} data-agent-status={record?.status ?? status ?? "none"} className="inline-flex">
      <Badge tone={shown.tone}>
        <StatusDot tone={shown.tone} live={shown.live} />
        {shown.label}
      </Badge>
    </span>
  );
}
