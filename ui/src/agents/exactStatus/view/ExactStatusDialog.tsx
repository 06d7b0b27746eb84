// The "Exact status (hooks)" dialog: which agents report through hooks on this host, optional
// host alerts, and every change on the host before it is written.
import { useEffect, useMemo, useState } from "react";
import { Badge, Button, Dialog, Select, Toggle } from "../../../kit/ui";
import { dialogs } from "../../../shell/store/dialogs";
import { useTerminalStore } from "../../../terminal/store";
import { diffCounts, diffHunks } from "../../../harnesses/model/diffHunks";
import { agentHubSettings, readSecret } from "../../alerts/store/alerts";
import { AGENT_INFO, STATUS_AGENTS, type StatusAgent } from "../model/hookScript";
import { type AlertEvent, confEvents, CONF_PATH, type HostAlertRequest, type HostState, maskSecret, nothingToWrite, planStatusInstall, planStatusRemoval, type StatusChange } from "../model/statusPlan";
import { applyStatusPlan, closeExactStatus, readHostState, setHostSummary, useExactStatusDialog } from "../store/exactStatus";

const EVENT_CHIPS: [AlertEvent, string][] = [
  ["approval", "Needs approval"],
  ["input", "Has a question"],
  ["stop", "Finished"],
  ["error", "Error"],
  ["limit", "Usage limit"],
];
const DEFAULT_EVENTS: AlertEvent[] = ["approval", "input", "error", "limit"];
const BADGES = { create: "Create", update: "Update", delete: "Delete", unchanged: "No change" } as const;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ExactStatusDialog() {
  const sessionId = useExactStatusDialog((s) => s.sessionId);
  return sessionId ? <StatusDialog sessionId={sessionId} /> : null;
}

function ChangeRow({ change }: { change: StatusChange }) {
  const [open, setOpen] = useState(false);
  const before = change.secret ? maskSecret(change.before) : change.before;
  const after = change.secret ? maskSecret(change.after) : change.after;
  const hunks = useMemo(() => diffHunks(before, after), [before, after]);
  const counts = diffCounts(hunks);
  return (
    <li className="flex flex-col gap-1 border-b border-line py-1 text-xs" data-status-change={change.path}>
      <div className="flex items-center gap-2">
        <Badge tone={change.error ? "danger" : change.action === "delete" ? "danger" : change.action === "unchanged" ? "neutral" : "success"}>{change.error ? "Skipped" : BADGES[change.action]}</Badge>
        <button type="button" className="min-w-0 flex-1 truncate text-left font-mono" disabled={!hunks.length} onClick={() => setOpen(!open)}>
          ~/{change.path}
        </button>
        {hunks.length > 0 && (
          <span>
            <span className="text-success">+{counts.added}</span> <span className="text-danger">-{counts.deleted}</span>
          </span>
        )}
      </div>
      {change.notes.map((n, i) => (
        <p key={i} className="text-muted">
          {n}
        </p>
      ))}
      {change.error && <p className="text-danger">{change.error} Nothing is written to this file.</p>}
      {open && (
        <pre className="max-h-64 overflow-auto rounded border border-line p-1 font-mono">
          {hunks.flatMap((h) => [h.header, ...h.lines.map((l) => (l.kind === "add" ? "+" : l.kind === "del" ? "-" : " ") + l.text)]).join("\n")}
        </pre>
      )}
    </li>
  );
}

function StatusDialog({ sessionId }: { sessionId: string }) {
  const session = useTerminalStore((s) => s.sessions[sessionId]);
  const label = session ? session.customName || session.name : "";
  const [state, setState] = useState<HostState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [agents, setAgents] = useState<StatusAgent[]>([]);
  const [alerts, setAlerts] = useState(false);
  const [targetId, setTargetId] = useState("");
  const [events, setEvents] = useState<AlertEvent[]>(DEFAULT_EVENTS);
  const [busy, setBusy] = useState(false);
  const targets = agentHubSettings().alertTargets;

  const load = () => {
    setState(null);
    setError(null);
    readHostState(sessionId)
      .then((st) => {
        setState(st);
        setAgents(st.record?.agents.length ? st.record.agents : st.present.length ? st.present : ["claude"]);
        setAlerts(st.record?.hostAlerts ?? false);
        setEvents(confEvents(st.files[CONF_PATH]) ?? DEFAULT_EVENTS);
        if (session?.hostId) setHostSummary(session.hostId, st.record);
      })
      .catch((e: unknown) => setError(message(e)));
  };
  useEffect(load, [sessionId]);
  useEffect(() => setTargetId((id) => id || targets[0]?.id || ""), [targets.length]);

  const target = targets.find((t) => t.id === targetId);
  const secret = target ? readSecret(target.id) : null;
  const request: HostAlertRequest | null = alerts && target && secret ? { kind: target.kind, url: secret.url, token: secret.token, events, label } : null;
  const plan = state && (!alerts || request) ? planStatusInstall(state, { agents, hostAlert: request }) : null;

  const write = async (p: typeof plan) => {
    if (!state || !p) return;
    setBusy(true);
    setError(null);
    try {
      await applyStatusPlan(sessionId, state, p);
      closeExactStatus();
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!state) return;
    const ok = await dialogs.confirm({
      title: "Remove exact status?",
      message: `The Quenvel hooks are taken out of the agents' settings on ${label} (your own settings stay), and Quenvel's files in ~/.quenvel are deleted. Status goes back to reading the screen.`,
      confirmText: "Remove",
      isDestructive: true,
    });
    if (ok) await write(planStatusRemoval(state));
  };
  const toggle = <T,>(list: T[], v: T) => (list.includes(v) ? list.filter((x) => x !== v) : [...list, v]);

  return (
    <Dialog
      open
      onClose={closeExactStatus}
      title="Exact status (hooks)"
      description={`Agents on ${label} tell Quenvel what they are doing, instead of Quenvel reading their screens`}
      size="lg"
      panelAttributes={{ "data-exact-status": state ? "ready" : "reading" }}
      footer={
        <>
          {state?.record && (
            <Button variant="danger" disabled={busy} onClick={() => void remove()}>
              Remove from this host
            </Button>
          )}
          <Button onClick={closeExactStatus}>Cancel</Button>
          <Button variant="primary" disabled={busy || !plan || !agents.length || nothingToWrite(plan)} onClick={() => void write(plan)}>
            {state?.record ? "Update" : "Set up"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        {error && <p className="text-danger">{error}</p>}
        {!state && !error && <p className="text-muted">Reading this host’s agent settings…</p>}
        <p className="text-xs text-muted">
          Small hooks run ~/.quenvel/agent-hook.sh, which sends an invisible status marker to this terminal. It keeps only the agent&apos;s session id and sends nothing over the network unless host alerts are on.
          Screen reading continues where no hook reports.
        </p>
        {state && (
          <>
            <ul className="flex flex-col gap-1">
              {STATUS_AGENTS.map((a) => (
                <li key={a}>
                  <label className="flex items-start gap-2">
                    <input type="checkbox" checked={agents.includes(a)} onChange={() => setAgents(toggle(agents, a))} />
                    <span>
                      <span className="font-medium">{AGENT_INFO[a].name}</span>
                      <span className="block text-xs text-muted">{AGENT_INFO[a].reports}</span>
                      {!state.present.includes(a) && <span className="block text-xs text-muted">Not set up on this host yet</span>}
                    </span>
                  </label>
                </li>
              ))}
            </ul>
            <Toggle
              checked={alerts}
              onChange={setAlerts}
              label="Host alerts (works while Quenvel is closed)"
              description="The hooks also send a short alert themselves with curl: agent, what happened and this host’s label. Off by default"
            />
            {alerts && (
              <div className="flex flex-col gap-2">
                {targets.length === 0 ? (
                  <p className="text-xs text-warning">Add an alert target first (Settings &gt; AI &gt; Agent hub &gt; Alerts outside the app).</p>
                ) : (
                  <label className="flex items-center gap-2 text-xs">
                    Send to
                    <Select value={targetId} onChange={(e) => setTargetId(e.target.value)}>
                      {targets.map((t) => (
                        <option key={t.id} value={t.id}>
                          {t.name}
                        </option>
                      ))}
                    </Select>
                  </label>
                )}
                {target && !secret && <p className="text-xs text-warning">Unlock the vault (or save a URL for this target) to use it here.</p>}
                <div className="flex flex-wrap gap-1">
                  {EVENT_CHIPS.map(([e, text]) => (
                    <Button key={e} size="sm" variant={events.includes(e) ? "primary" : "secondary"} aria-pressed={events.includes(e)} onClick={() => setEvents(toggle(events, e))}>
                      {text}
                    </Button>
                  ))}
                </div>
                <p className="text-xs text-warning">
                  The target’s URL and token are stored on this host in ~/.quenvel/agent-notify.conf, readable only by your user (and root). Use a target you don’t mind this host knowing. At most one
                  alert per kind of event every 30 seconds.
                </p>
              </div>
            )}
            <p className="text-xs text-muted">Inside tmux (persistent sessions), the status needs tmux’s allow-passthrough option on.</p>
            <section>
              <h3 className="font-medium">Changes on this host</h3>
              {!plan ? (
                <p className="text-xs text-muted">Choose a target for host alerts to see the changes.</p>
              ) : nothingToWrite(plan) ? (
                <p className="text-xs text-muted">Everything is already set up like this. Nothing to write.</p>
              ) : (
                <ul>
                  {plan.changes.map((c) => (
                    <ChangeRow key={c.path} change={c} />
                  ))}
                </ul>
              )}
            </section>
          </>
        )}
      </div>
    </Dialog>
  );
}
