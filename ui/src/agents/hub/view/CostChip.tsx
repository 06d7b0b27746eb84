// Today's usage of a Claude Code or Codex agent, in its folder or else on its whole host.
import { useEffect, useState } from "react";
import { useServiceEnabled } from "../../../shell/store/services";
import { AI_USAGE_SERVICE } from "../../../copilot/store/usageLimits";
import { agentUsageToday, useUsage } from "../../../copilot/store/usage";
import { formatTokens, formatUsd } from "../../../copilot/model/panel";
import type { AgentRecord } from "../../model/records";

const REFRESH_MS = 60_000;

export function CostChip({ record, host }: { record: AgentRecord; host: string }) {
  const on = useServiceEnabled(AI_USAGE_SERVICE);
  useUsage((s) => s.rows);
  const [, tick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), REFRESH_MS);
    return () => clearInterval(t);
  }, []);
  if (!on || (record.kind !== "claude" && record.kind !== "codex") || !host) return null;
  const folder = record.cwd ? record.cwd.replace(/\/+$/, "") || "/" : undefined;
  let usage = agentUsageToday(host, folder);
  let where = folder ? " in " + folder : " (all " + record.name + " projects on this host)";
  if (folder && usage.tokens === 0) {
    usage = agentUsageToday(host);
    where = " (all " + record.name + " projects on this host)";
  }
  if (usage.tokens === 0) return null;
  const tokens = formatTokens(usage.tokens);
  const text = usage.subscriptionOnly ? tokens : "≈" + formatUsd(usage.usd) + (usage.partialCost ? "+" : "");
  const title = "Today" + where + ": " + tokens + " tokens" + (usage.subscriptionOnly ? " (subscription)" : ", API-equivalent cost");
  return (
    <span data-cost-chip="" className="rounded bg-surface px-1.5 text-[11px] text-muted" title={title}>
      {text}
    </span>
  );
}
