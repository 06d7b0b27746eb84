// The schedules tab: each schedule with its runs, its crontab state and its actions; and the
// schedule dialog.
import { useMemo, useState } from "react";
import { Badge, Button, Dialog, EmptyState, Field, Input, SegmentedControl, Select, StatusDot, Textarea, Toggle } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { LAUNCH_KINDS, quotePath } from "../../model/launch";
import { scheduleId } from "../model/names";
import type { Repeat, Run, Schedule } from "../model/records";
import { cronLogPath, crontabLine, repeatError, repeatText, whenText } from "../model/schedules";
import { askDeleteSchedule, clearRuns, headlessCommand, installCron, removeCron, runNow, saveSchedule } from "../store/board";
import { hostLabelOf, sshHosts } from "../store/session";
import { useWorkflows } from "../store/workflows";
import { showFailure } from "./WorktreesTab";

export function SchedulesTab() {
  const schedules = useWorkflows((s) => s.schedules);
  const [editing, setEditing] = useState<Schedule | "new" | null>(null);
  return (
    <div className="flex flex-col gap-3" data-workflows-tab="schedules">
      <p className="rounded-md border border-warning/40 bg-warning/10 p-2 text-xs text-fg">
        Schedules run only while Quenvel is open (missed runs are skipped), over a session to the host (one is opened if needed). To run without Quenvel, add a schedule to the host's crontab.
      </p>
      {schedules.length === 0 ? (
        <EmptyState
          title="No schedules yet"
          description="Run an agent on a host at set times, headless, and get notified when it finishes."
          action={<Button variant="primary" onClick={() => setEditing("new")}>New schedule</Button>}
        />
      ) : (
        <>
          <div className="flex justify-end">
            <Button size="sm" variant="primary" onClick={() => setEditing("new")}>New schedule</Button>
          </div>
          {schedules.map((s) => <ScheduleRow key={s.id} s={s} onEdit={() => setEditing(s)} />)}
        </>
      )}
      {editing && <ScheduleDialog schedule={editing === "new" ? null : editing} onClose={() => setEditing(null)} />}
    </div>
  );
}

const runLabel = (r: Run) =>
  r.status === "running" ? "Running" : r.status === "succeeded" ? "Finished" : r.status === "lost" ? "Stopped" : r.exitCode !== undefined && r.exitCode !== null ? `Failed (exit ${r.exitCode})` : "Failed";

function ScheduleRow({ s, onEdit }: { s: Schedule; onEdit: () => void }) {
  const allRuns = useWorkflows((st) => st.runs);
  const runs = useMemo(() => allRuns.filter((r) => r.scheduleId === s.id), [allRuns, s.id]);
  const busy = useWorkflows((st) => st.busy[s.id]);
  const [expanded, setExpanded] = useState(false);
  const running = runs.some((r) => r.status === "running");
  const now = Date.now();
  return (
    <div className="flex flex-col gap-2 rounded-md border border-line px-3 py-2" data-schedule={s.name}>
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" variant="ghost" onClick={() => setExpanded(!expanded)}>{expanded ? "Hide runs" : "Show runs"}</Button>
        <span className="text-sm text-fg">{s.name}</span>
        {s.crontab && (
          <span title={s.crontab.line}>
            <Badge tone="success">in crontab</Badge>
          </span>
        )}
        {running && (
          <span className="inline-flex items-center gap-1 text-xs text-success">
            <StatusDot tone="success" live /> Running
          </span>
        )}
        {busy && <Badge>{busy}</Badge>}
        <span className="ml-auto" title={s.crontab ? "Runs from the crontab; remove it there to run from Quenvel" : "Run from Quenvel while it is open"}>
          <Toggle checked={s.enabled} disabled={!!s.crontab || !!busy} onChange={(on) => saveSchedule({ ...s, enabled: on })} />
        </span>
      </div>
      <p className="text-xs text-muted">
        {repeatText(s.repeat)} · {s.hostLabel}:{s.dir || "~"}
        {s.enabled && !s.crontab && s.nextRunAt ? " · next " + whenText(s.nextRunAt, now) : ""}
      </p>
      <div className="flex flex-wrap gap-1">
        <Button size="sm" variant="ghost" disabled={!!busy} onClick={() => void runNow(s.id).catch((e) => showFailure("Couldn't start the run", e))}>Run now</Button>
        <Button size="sm" variant="ghost" disabled={!!busy} onClick={onEdit}>Edit</Button>
        <Button size="sm" variant="ghost" disabled={!!busy} onClick={() => void askDeleteSchedule(s.id)}>Delete</Button>
      </div>
      {expanded && <RunsPanel s={s} runs={runs} busy={!!busy} />}
    </div>
  );
}

function RunsPanel({ s, runs, busy }: { s: Schedule; runs: Run[]; busy: boolean }) {
  const [openRun, setOpenRun] = useState<string | null>(null);
  const now = Date.now();
  return (
    <div className="flex flex-col gap-2 border-t border-line pt-2">
      {s.crontab ? (
        <div className="flex items-center justify-between gap-2 text-xs text-muted">
          <span>Installed in the crontab of {s.hostLabel}. Logs: {cronLogPath(s.id)}</span>
          <Button size="sm" disabled={busy} onClick={() => void removeCron(s.id)}>Remove from crontab</Button>
        </div>
      ) : (
        <div className="flex items-center justify-between gap-2 text-xs text-muted">
          <span>Not in the crontab</span>
          <Button size="sm" disabled={busy} onClick={() => void installCron(s.id)}>Add to host crontab</Button>
        </div>
      )}
      {runs.length === 0 ? (
        <p className="text-xs text-subtle">No runs yet</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {runs.slice(0, 10).map((r) => (
            <li key={r.id} data-run={r.status}>
              <button type="button" className="w-full text-left text-xs text-fg" onClick={() => setOpenRun(openRun === r.id ? null : r.id)}>
                <span className="font-medium">{runLabel(r)}</span> {whenText(r.startedAt, now)}
                {r.manual ? " · manual" : ""}
                {r.finishedAt ? ` · ${Math.max(1, Math.round((r.finishedAt - r.startedAt) / 1000))}s` : ""}
                {r.logPath ? <span className="ml-1 font-mono text-subtle">{r.logPath}</span> : null}
              </button>
              {openRun === r.id && (
                <div className="mt-1 rounded-sm bg-elevated p-2">
                  {r.error && <p className="text-xs text-danger">{r.error}</p>}
                  <pre className="max-h-60 overflow-auto whitespace-pre-wrap font-mono text-xs text-fg" data-run-output="">
                    {r.output || (r.status === "running" ? "No output yet. Output appears as the run is checked (every 20s)." : "No output")}
                  </pre>
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      <div>
        <Button size="sm" variant="ghost" onClick={() => clearRuns(s.id)}>Clear finished runs</Button>
      </div>
    </div>
  );
}

type RepeatKind = Repeat["kind"];

export function ScheduleDialog({ schedule, onClose }: { schedule: Schedule | null; onClose: () => void }) {
  const hosts = useTerminalStore((s) => s.savedHosts).filter((h) => h.protocol !== "serial" && h.protocol !== "telnet");
  const [name, setName] = useState(schedule?.name ?? "");
  const [hostId, setHostId] = useState(schedule?.hostId ?? sshHosts()[0]?.id ?? "");
  const [dir, setDir] = useState(schedule?.dir ?? "");
  const [agent, setAgent] = useState(schedule?.agent ?? "claude");
  const [custom, setCustom] = useState(schedule?.customCommand ?? "");
  const [prompt, setPrompt] = useState(schedule?.prompt ?? "");
  const [repeat, setRepeat] = useState<Repeat>(schedule?.repeat ?? { kind: "daily", time: "09:00" });
  const [lastTime, setLastTime] = useState(schedule && schedule.repeat.kind !== "hours" ? schedule.repeat.time : "09:00");
  const [id] = useState(() => schedule?.id ?? scheduleId(Date.now()));
  const problem = repeatError(repeat);
  const host = hosts.find((h) => h.id === hostId);
  const command = headlessCommand({ agent, prompt, customCommand: custom });
  let line = "";
  try {
    line = command ? crontabLine({ id, dir, repeat }, command) : "";
  } catch (e) {
    line = e instanceof Error ? e.message : String(e);
  }
  const ok = name.trim() !== "" && !!host && prompt.trim() !== "" && !problem && (agent !== "custom" || custom.trim() !== "");
  const setKind = (kind: RepeatKind) => {
    if (kind === repeat.kind) return;
    if (repeat.kind !== "hours") setLastTime(repeat.time);
    setRepeat(kind === "hours" ? { kind, every: 4, minute: 0 } : { kind, time: repeat.kind === "hours" ? lastTime || "09:00" : repeat.time });
  };
  const save = () => {
    if (!ok || !host) return;
    const base: Schedule = schedule ?? { id, name: "", hostId, hostLabel: "", dir: "", agent, prompt: "", repeat, enabled: true, createdAt: Date.now() };
    const next: Schedule = { ...base, name: name.trim(), hostId, hostLabel: hostLabelOf(host), dir: dir.trim(), agent, prompt: prompt.trim(), repeat };
    if (agent === "custom") next.customCommand = custom.trim();
    else delete next.customCommand;
    saveSchedule(next);
    onClose();
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title={schedule ? "Edit schedule" : "New schedule"}
      description="Runs the agent headless in a folder on the host and saves its output"
      size="lg"
      panelAttributes={{ "data-schedule-dialog": "" }}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!ok} onClick={save}>Save</Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <Field label="Name" htmlFor="sch-name">
          <Input id="sch-name" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Host" htmlFor="sch-host">
          <Select id="sch-host" value={hostId} onChange={(e) => setHostId(e.target.value)}>
            {hosts.map((h) => (
              <option key={h.id} value={h.id}>{(h.name ?? "").trim() || hostLabelOf(h)}</option>
            ))}
          </Select>
        </Field>
        <Field label="Folder" htmlFor="sch-dir">
          <Input id="sch-dir" mono value={dir} placeholder="~" onChange={(e) => setDir(e.target.value)} />
        </Field>
        <Field label="Agent" htmlFor="sch-agent">
          <Select id="sch-agent" value={agent} onChange={(e) => setAgent(e.target.value)}>
            {LAUNCH_KINDS.map((k) => (
              <option key={k.id} value={k.id}>{k.name}</option>
            ))}
          </Select>
        </Field>
        {agent === "custom" && (
          <Field label="Command" htmlFor="sch-custom" hint="{prompt} is replaced by the quoted prompt">
            <Input id="sch-custom" mono value={custom} onChange={(e) => setCustom(e.target.value)} />
          </Field>
        )}
        <Field label="Prompt" htmlFor="sch-prompt">
          <Textarea id="sch-prompt" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        </Field>
        <Field label="Repeat" error={problem ?? undefined}>
          <SegmentedControl
            aria-label="Repeat"
            mode="radio"
            items={[
              { value: "daily", label: "Daily" },
              { value: "weekdays", label: "Weekdays" },
              { value: "hours", label: "Every N hours" },
            ]}
            value={repeat.kind}
            onChange={setKind}
          />
          {repeat.kind === "hours" ? (
            <div className="flex items-center gap-2 text-xs text-muted">
              <Input aria-label="Every" className="w-16" value={String(repeat.every)} onChange={(e) => setRepeat({ ...repeat, every: Number(e.target.value) })} />
              <span>hours, at minute</span>
              <Input aria-label="Minute" className="w-16" value={String(repeat.minute)} onChange={(e) => setRepeat({ ...repeat, minute: Number(e.target.value) })} />
            </div>
          ) : (
            <Input aria-label="Time" className="w-24" mono value={repeat.time} onChange={(e) => setRepeat({ ...repeat, time: e.target.value })} />
          )}
        </Field>
        <Field label="Runs">
          <pre className="whitespace-pre-wrap break-all rounded-sm bg-elevated p-2 font-mono text-xs text-fg">
            {"cd " + (dir.trim() ? quotePath(dir) : "~") + "\n" + command}
          </pre>
        </Field>
        <Field label="Crontab line (if you add it to the host's crontab)" hint="Cron uses the host's time zone">
          <pre className="whitespace-pre-wrap break-all rounded-sm bg-elevated p-2 font-mono text-xs text-fg">{line}</pre>
        </Field>
      </div>
    </Dialog>
  );
}
