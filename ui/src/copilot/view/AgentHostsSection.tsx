// "Claude Code and Codex on your hosts" in the usage tab: the per-source billing choice and the
// notes on what is read from the hosts.
import { useMemo } from "react";
import { Select } from "../../kit/ui";
import { SOURCE_LABELS, isAgentSource, type UsageRow, type UsageSource } from "../model/usage";
import { updateCostState, useUsage } from "../store/usage";

export function AgentHostsSection({ rows }: { rows: UsageRow[] }) {
  const billing = useUsage((s) => s.cost.billing);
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
