// "Claude Code and Codex on your hosts" in the usage tab: Scan now, each scanned host's line,
// the per-source billing choice and the notes on what is read from the hosts.
import { useMemo, useState } from "react";
import { Button, Select } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { AGENT_HUB, scanAllHostsNow, useAgentScan, type HostScanState } from "../store/agentScan";
import { SOURCE_LABELS, isAgentSource, type UsageRow, type UsageSource } from "../model/usage";
import { updateCostState, useUsage } from "../store/usage";

export function AgentHostsSection({ rows }: { rows: UsageRow[] }) {
  const billing = useUsage((s) => s.cost.billing);
  const hubOn = useServiceEnabled(AGENT_HUB);
  const hosts = useAgentScan((s) => s.hosts);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const scanNow = async () => {
    setBusy(true);
    setResult(null);
    try {
      const n = await scanAllHostsNow();
      setResult(n === 0 ? "No connected sessions. Connect to a host first." : `Checked ${n} ${n === 1 ? "host" : "hosts"}.`);
    } catch (e) {
      setResult(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  const pairs = useMemo(() => {
    const seen = new Map<string, { source: UsageSource; host: string }>();
    for (const r of rows) if (isAgentSource(r.source)) seen.set(r.source + "|" + r.host, { source: r.source, host: r.host });
    return [...seen.entries()].sort((a, b) => a[0].localeCompare(b[0]));
  }, [rows]);
  const choose = (key: string, v: string) => {
    const next = { ...billing };
    if (v === "subscription") next[key] = "subscription";
    else delete next[key];
    updateCostState({ billing: next });
  };
  return (
    <section aria-label="Claude Code and Codex on your hosts" className="flex flex-col gap-2 rounded-md border border-line p-3">
      <h4 className="font-medium text-fg">Claude Code and Codex on your hosts</h4>
      <p className="text-muted">Read from the agents' session logs while the Agent hub is on: every 5 minutes and when an agent finishes a turn.</p>
      {hubOn ? (
        <div className="flex items-center gap-2">
          <Button size="sm" loading={busy} onClick={() => void scanNow()}>
            Scan now
          </Button>
          {result && <span role="status">{result}</span>}
        </div>
      ) : (
        <p className="text-muted">Turn on the Agent hub service (Settings, Services) to read Claude Code and Codex usage from connected hosts.</p>
      )}
      {Object.keys(hosts)
        .sort()
        .map((h) => (
          <p key={h} data-scan-host={h}>
            <span className="font-medium text-fg">{h}</span> <span className="text-muted">{hostLine(hosts[h])}</span>
          </p>
        ))}
      {pairs.length > 0 && (
        <>
          <p className="text-muted">
            CLI agent costs are API-equivalent. On a Claude Pro or Max plan (or a ChatGPT plan for Codex) you are not billed per token: choose Subscription to show tokens only.
          </p>
          {pairs.map(([key, p]) => (
            <label key={key} className="flex items-center gap-2">
              <span className="flex-1 truncate">
                {SOURCE_LABELS[p.source]} <span className="text-muted">{p.host}</span>
              </span>
              <Select size="sm" className="w-56" aria-label={`Billing of ${SOURCE_LABELS[p.source]} on ${p.host}`} value={billing[key] ?? "api"} onChange={(e) => choose(key, e.target.value)}>
                <option value="api">Pay per token (API key)</option>
                <option value="subscription">Subscription (tokens only)</option>
              </Select>
            </label>
          ))}
        </>
      )}
      <p className="text-muted">Only token counts, model names, message ids, times and the agent's working folder leave the host. Prompts, code and tool output stay there. Usage is kept on this device and never synced.</p>
    </section>
  );
}

function hostLine(s: HostScanState): string {
  if (s.scanning) return "Reading…";
  if (s.error && (!s.at || (s.errorAt ?? 0) >= s.at)) return s.error;
  const files = s.files ?? 0;
  let line = files === 1 ? "1 log" : `${files} logs`;
  if (s.pending) line += `, ${s.pending} still to read`;
  if (s.at) line += " · " + new Date(s.at).toLocaleTimeString();
  return line;
}
