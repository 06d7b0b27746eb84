// The host's health while the view is shown: the overview or the process list, each polled by
// its own poller only while the session is connected, in the desktop app and visible.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Square, Skull } from "lucide-react";
import { cn, EmptyState, IconButton, Input, SegmentedControl, Select } from "../../kit/ui";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { errorText } from "../../terminal/store/failure";
import { isServiceOn } from "../../shell/store/services";
import { dialogs } from "../../shell/store/dialogs";
import { deriveHealth, formatBytes, formatUptime, parseHealthSample, parseProcesses, type HealthMetrics, type HealthSample, type ProcessRow } from "../model/health";
import { healthPoller } from "../model/healthPoller";
import { appendHistory, diskPercent, HEALTH_INTERVALS, healthIntervalSec, processIntervalSec, shownProcesses, WARNING_PERCENT, type ProcessSort } from "../model/panel";
import { setHealthInterval } from "../store/toolsPanel";
import { Meter, Sparkline } from "./charts";
import { useDocumentVisible } from "./useDocumentVisible";

type SubView = "overview" | "processes";
interface Histories {
  cpu: number[];
  mem: number[];
  rx: number[];
  tx: number[];
}
const NO_HISTORY: Histories = { cpu: [], mem: [], rx: [], tx: [] };
const pct = (n: number) => n.toFixed(0) + "%";

// Runs `task` through a poller while `live`; a run that ends after the poller stopped changes
// nothing, since the effect's `alive` is false by then.
function usePoller(live: boolean, intervalSec: number, task: (alive: () => boolean) => Promise<unknown>) {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => {
    if (!live) return;
    let alive = true;
    const poller = healthPoller({ enabled: true, intervalSec, serviceOn: () => isServiceOn("server-health"), task: () => latest.current(() => alive) });
    return () => {
      alive = false;
      poller.stop();
    };
  }, [live, intervalSec]);
}

export function HealthView({ sessionId, host, connected }: { sessionId: string; host: string; connected: boolean }) {
  const desktop = isDesktop();
  const visible = useDocumentVisible();
  const interval = healthIntervalSec(useTerminalStore((s) => s.settings.serverHealth));
  const [sub, setSub] = useState<SubView>("overview");
  const [metrics, setMetrics] = useState<HealthMetrics | null>(null);
  const previous = useRef<HealthSample | undefined>(undefined);
  const [history, setHistory] = useState<Histories>(NO_HISTORY);
  const [error, setError] = useState<string | null>(null);
  const [rows, setRows] = useState<ProcessRow[] | null>(null);
  const [rowsError, setRowsError] = useState<string | null>(null);
  const live = desktop && connected && visible;

  usePoller(live && sub === "overview", interval, async (alive) => {
    try {
      const sample = parseHealthSample(await invokeCommand<string>("health_sample", { sessionId }), Date.now());
      if (!alive()) return;
      const m = deriveHealth(sample, previous.current);
      previous.current = sample;
      setMetrics(m);
      setError(null);
      setHistory((h) => ({
        cpu: appendHistory(h.cpu, m.cpuPercent),
        mem: appendHistory(h.mem, m.memory && m.memory.total > 0 ? (m.memory.used / m.memory.total) * 100 : undefined),
        rx: appendHistory(h.rx, m.net?.rxRate),
        tx: appendHistory(h.tx, m.net?.txRate),
      }));
    } catch (e) {
      if (alive()) setError(errorText(e));
      throw e;
    }
  });
  usePoller(live && sub === "processes", processIntervalSec(interval), async (alive) => {
    try {
      const list = parseProcesses(await invokeCommand<string>("health_processes", { sessionId }));
      if (!alive()) return;
      setRows(list);
      setRowsError(null);
    } catch (e) {
      if (alive()) setRowsError(errorText(e));
      throw e;
    }
  });

  let body: ReactNode;
  if (!desktop) body = <EmptyState title="Desktop app only" description="Server health needs the Quenvel desktop app." />;
  else if (!connected) body = <EmptyState title="Not connected" description="Health shows while the session is connected." />;
  else if (sub === "overview") body = <Overview metrics={metrics} history={history} error={error} host={host} />;
  else body = <Processes sessionId={sessionId} rows={rows} error={rowsError} onKilled={(pid) => setRows((r) => r?.filter((x) => x.pid !== pid) ?? r)} />;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2" data-health-view="">
      <div className="flex items-center gap-2 px-2">
        <SegmentedControl
          size="sm"
          aria-label="Health view"
          value={sub}
          onChange={setSub}
          items={[
            { value: "overview", label: "Overview" },
            { value: "processes", label: "Processes" },
          ]}
        />
        <span className="flex-1" />
        <Select aria-label="Refresh interval" className="w-20" value={String(interval)} onChange={(e) => setHealthInterval(Number(e.target.value))}>
          {HEALTH_INTERVALS.map((n) => (
            <option key={n} value={n}>
              {n + "s"}
            </option>
          ))}
        </Select>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">{body}</div>
    </div>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p role="alert" className="mb-2 text-xs text-danger">
      {text}
    </p>
  ) : null;
}

function Figure({ title, value, children, warning }: { title: string; value?: ReactNode; children?: ReactNode; warning?: boolean }) {
  return (
    <section aria-label={title} className="flex flex-col gap-1">
      <div className="flex items-baseline justify-between gap-2 text-xs">
        <span className="text-muted">{title}</span>
        {value !== undefined && <span className={cn("font-mono tabular-nums", warning ? "text-warning" : "text-fg")}>{value}</span>}
      </div>
      {children}
    </section>
  );
}

function Overview({ metrics, history, error, host }: { metrics: HealthMetrics | null; history: Histories; error: string | null; host: string }) {
  if (metrics && !metrics.supported)
    return (
      <EmptyState
        title="Not supported on this server"
        description={"Health works on Linux, and on macOS and BSD with fewer details" + (metrics.os ? ". This server runs " + metrics.os + "." : ".")}
      />
    );
  if (!metrics)
    return (
      <>
        <ErrorLine text={error} />
        <p className="text-xs text-muted">{"Reading " + host + "…"}</p>
      </>
    );
  const { memory, swap, net, load, uptimeSec } = metrics;
  const facts = [metrics.os, uptimeSec !== undefined ? "up " + formatUptime(uptimeSec) : "", load ? "load " + load.map((v) => v.toFixed(2)).join(" ") : ""];
  return (
    <div className="flex flex-col gap-3">
      <ErrorLine text={error} />
      <p className="text-xs text-muted">{facts.filter((f) => f !== "").join(" · ")}</p>
      <Figure title="CPU" value={metrics.cpuPercent !== undefined ? pct(metrics.cpuPercent) : "…"}>
        <Sparkline values={history.cpu} scaleMax={100} label="CPU use over time" />
      </Figure>
      {memory && (
        <Figure title="Memory" value={formatBytes(memory.used) + " / " + formatBytes(memory.total) + " (" + pct(memory.total > 0 ? (memory.used / memory.total) * 100 : 0) + ")"}>
          <Sparkline values={history.mem} scaleMax={100} label="Memory use over time" />
        </Figure>
      )}
      {swap && swap.total > 0 && (
        <Figure title="Swap" value={formatBytes(swap.used) + " / " + formatBytes(swap.total)}>
          <Meter percent={(swap.used / swap.total) * 100} label="Swap used" />
        </Figure>
      )}
      <Figure title="Network" value={net ? "↓ " + formatBytes(net.rxRate) + "/s" + "  " + "↑ " + formatBytes(net.txRate) + "/s" : "…"}>
        <Sparkline values={history.rx} label="Received per second over time" />
        <Sparkline values={history.tx} label="Sent per second over time" faint />
      </Figure>
      <section aria-label="Disks" className="flex flex-col gap-2">
        <span className="text-xs text-muted">Disks</span>
        {metrics.disks.map((d) => {
          const p = diskPercent(d);
          const warning = p >= WARNING_PERCENT;
          return (
            <div key={d.mount} title={d.filesystem} data-disk={d.mount} className="flex flex-col gap-1">
              <div className="flex items-baseline justify-between gap-2 text-xs">
                <span className="truncate font-mono">{d.mount}</span>
                <span className={cn("shrink-0 font-mono tabular-nums", warning ? "text-warning" : "text-fg")}>
                  {formatBytes(d.usedKb * 1024) + " / " + formatBytes(d.totalKb * 1024) + " (" + pct(p) + ")"}
                </span>
              </div>
              <Meter percent={p} label={d.mount + " used"} warning={warning} />
            </div>
          );
        })}
      </section>
    </div>
  );
}

function Processes({ sessionId, rows, error, onKilled }: { sessionId: string; rows: ProcessRow[] | null; error: string | null; onKilled: (pid: number) => void }) {
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<ProcessSort>("cpu");
  const shown = rows ? shownProcesses(rows, filter, sort) : [];
  const signal = async (row: ProcessRow, force: boolean) => {
    const yes = await dialogs.confirm({
      title: force ? "Kill process?" : "Stop process?",
      message:
        row.name + " (pid " + row.pid + ", " + (row.user || "unknown user") + ") gets " +
        (force ? "SIGKILL and ends at once without cleaning up" : "SIGTERM and is asked to exit") + ".",
      confirmText: force ? "Kill" : "Stop",
      isDestructive: true,
    });
    if (!yes) return;
    try {
      await invokeCommand("health_kill", { sessionId, pid: row.pid, force });
      if (force) onKilled(row.pid);
    } catch (e) {
      await dialogs.alert({ title: "Couldn’t stop the process", message: errorText(e), type: "error" });
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <Input size="sm" aria-label="Filter" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <SegmentedControl
          size="sm"
          mode="radio"
          aria-label="Sort by"
          value={sort}
          onChange={setSort}
          items={[
            { value: "cpu", label: "CPU" },
            { value: "mem", label: "Memory" },
          ]}
        />
      </div>
      <ErrorLine text={error} />
      {!rows ? (
        <p className="text-xs text-muted">Reading processes…</p>
      ) : shown.length === 0 ? (
        <p className="text-xs text-muted">No matching processes</p>
      ) : (
        <ul aria-label="Processes" className="flex flex-col">
          {shown.map((r) => (
            <li key={r.pid} data-pid={r.pid} title={r.command} className="group flex items-center gap-2 rounded px-1 py-1 text-xs hover:bg-hover focus-within:bg-hover">
              <div className="min-w-0 flex-1">
                <div className="truncate">
                  <span className="font-medium">{r.name}</span> <span className="font-mono text-subtle">{r.pid}</span>
                </div>
                <div className="truncate text-subtle">{r.user}</div>
              </div>
              <span className={cn("w-12 text-right font-mono tabular-nums", sort === "cpu" ? "font-semibold text-fg" : "text-muted")}>{r.cpu.toFixed(1) + "%"}</span>
              <span className={cn("w-16 text-right font-mono tabular-nums", sort === "mem" ? "font-semibold text-fg" : "text-muted")}>{formatBytes(r.rssKb * 1024)}</span>
              <span className="flex gap-0.5 opacity-0 group-hover:opacity-100 group-focus-within:opacity-100">
                <IconButton size="sm" label={"Stop " + r.name + " (SIGTERM)"} icon={<Square />} onClick={() => void signal(r, false)} />
                <IconButton size="sm" label={"Kill " + r.name + " (SIGKILL)"} icon={<Skull />} onClick={() => void signal(r, true)} />
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
