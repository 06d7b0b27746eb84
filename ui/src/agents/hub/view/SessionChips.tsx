// What the agent hub adds to a session's header: the agent chip with its focus-view switch and
// the composer, and the hub's button in the title bar with the host list's badge.
import { MessageSquarePlus, Monitor, SquareTerminal } from "lucide-react";
import { Badge, IconButton, StatusDot, cn } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { useShortcutLabel } from "../../../shell/store/shortcuts";
import { useTerminalStore } from "../../../terminal/store";
import { focusTerminalWhenShown } from "../../../terminal/widget/registry";
import { needsYou, needsYouCount, STATUS_INFO, type AgentRecord } from "../../model/records";
import { useAgentStore } from "../../store/records";
import { AGENT_HUB_SERVICE } from "../../store/hub";
import { openComposer, openDashboard, closeDashboard, setFocusView, useHub } from "../store/dashboard";
import { AgentDot } from "./common";

const needTitle = (n: number) => (n === 1 ? "1 agent needs you" : n + " agents need you");

export function toggleFocusView(sessionId: string): void {
  const on = useHub.getState().focusView[sessionId] === true;
  setFocusView(sessionId, !on);
  if (on) focusTerminalWhenShown(sessionId);
}

export function AgentSessionChip({ sessionId }: { sessionId: string }) {
  const hubOn = useServiceEnabled(AGENT_HUB_SERVICE);
  const record = useAgentStore((s) => s.records[sessionId]);
  const focus = useHub((s) => s.focusView[sessionId] === true);
  const keys = useShortcutLabel("agent-composer");
  if (!hubOn || !record) return null;
  const info = STATUS_INFO[record.status];
  const title = record.name + ": " + info.label + (record.activity ? " · " + record.activity : "") + ". Click for " + (focus ? "the terminal" : "focus view");
  return (
    <span className="flex shrink-0 items-center gap-0.5" data-agent-chip={sessionId} data-no-window-drag="" onPointerDown={(e) => e.stopPropagation()}>
      <button type="button" title={title} className="flex items-center gap-1 rounded px-1 hover:bg-hover" onClick={() => toggleFocusView(sessionId)}>
        <AgentDot record={record} />
        <span className="max-w-[10rem] truncate">{record.name}</span>
        {needsYou(record) ? <Badge tone="warning">Needs you</Badge> : <span className="text-subtle @max-md:hidden">{info.label}</span>}
      </button>
      {record.status !== "exited" && (
        <IconButton size="sm" label={"Compose a prompt" + (keys ? " (" + keys + ")" : "")} icon={<MessageSquarePlus />} onClick={() => openComposer(sessionId)} />
      )}
      <IconButton size="sm" label={focus ? "Show terminal" : "Focus view"} active={focus} icon={focus ? <SquareTerminal /> : <Monitor />} onClick={() => toggleFocusView(sessionId)} />
    </span>
  );
}

function countNeeds(records: Record<string, AgentRecord>): number {
  return needsYouCount(Object.values(records));
}

export function HubButton() {
  const hubOn = useServiceEnabled(AGENT_HUB_SERVICE);
  const records = useAgentStore((s) => s.records);
  const open = useHub((s) => s.dashboardOpen);
  const keys = useShortcutLabel("agent-dashboard");
  if (!hubOn) return null;
  const count = countNeeds(records);
  const working = Object.values(records).some((r) => r.status === "starting" || r.status === "working");
  const title = (count > 0 ? needTitle(count) : "Agents") + (keys ? " (" + keys + ")" : "");
  return (
    <button
      type="button"
      aria-pressed={open}
      title={title}
      data-agents-button=""
      onClick={() => (open ? closeDashboard() : openDashboard({ tab: "agents", filter: count > 0 ? "attention" : "all" }))}
      className={cn("flex h-7 shrink-0 items-center gap-1.5 rounded-md px-1.5 text-xs transition-colors hover:bg-hover hover:text-fg", open ? "bg-hover text-fg" : "text-muted")}
    >
      Agents
      {count > 0 ? <Badge tone="warning">{count}</Badge> : working && <StatusDot tone="success" live label="Working" />}
    </button>
  );
}

export function HostAgentBadge({ hostId, compact }: { hostId: string; compact?: boolean }) {
  const hubOn = useServiceEnabled(AGENT_HUB_SERVICE);
  const records = useAgentStore((s) => s.records);
  const sessions = useTerminalStore((s) => s.sessions);
  if (!hubOn) return null;
  let n = 0;
  for (const r of Object.values(records)) if (needsYou(r) && sessions[r.hostSessionId ?? r.sessionId]?.hostId === hostId) n++;
  if (n === 0) return null;
  return (
    <span data-host-agents={n} title={needTitle(n)} className="shrink-0">
      {compact ? <StatusDot tone="warning" /> : <Badge tone="warning">{n}</Badge>}
    </span>
  );
}
