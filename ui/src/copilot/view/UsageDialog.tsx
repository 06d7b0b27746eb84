// The "AI usage" dialog: tokens and cost by day, source, project, host and model, and the
// budgets with their statuses and the form that adds one.
import { useEffect, useId, useMemo, useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { Badge, Button, Dialog, Field, IconButton, Input, SegmentedControl, Select, Toggle, cn } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { formatTokens, formatUsd } from "../model/panel";
import {
  BLOCK_SETTING,
  PROVIDER_NAMES,
  SOURCE_LABELS,
  aggregateUsage,
  budgetAmount,
  budgetLabel,
  budgetStatus,
  costCell,
  isAgentSource,
  newBudgetId,
  parseLimit,
  projectShortName,
  type BudgetScope,
  type Group,
  type Totals,
  type UsageBudget,
  type UsageRow,
} from "../model/usage";
import { AI_USAGE_SERVICE } from "../store/usageLimits";
import { clearUsage, closeUsageDialog, updateCostState, useUsage, type UsageTab } from "../store/usage";
import { useZuzizStore } from "../store/zuzizStore";
import { AgentHostsSection } from "./AgentHostsSection";

const STATUS_REFRESH_MS = 60_000;

function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), STATUS_REFRESH_MS);
    return () => clearInterval(t);
  }, []);
  return now;
}

function CostCell({ totals }: { totals: Totals }) {
  const c = costCell(totals);
  return <span title={c.tooltip || undefined}>{c.text}</span>;
}

export function UsageDialog() {
  const on = useServiceEnabled(AI_USAGE_SERVICE);
  const tab = useUsage((s) => s.dialog);
  const rows = useUsage((s) => s.rows);
  const [asking, setAsking] = useState(false);
  if (!on || tab === null) return null;
  const setTab = (t: UsageTab) => useUsage.setState({ dialog: t });
  return (
    <>
      <Dialog
        open
        onClose={closeUsageDialog}
        size="xl"
        title="AI usage"
        description="Tokens and estimated cost: Viruz, smart input, and Claude Code and Codex on your hosts"
        panelAttributes={{ "data-usage-dialog": "" }}
        footerStart={
          <Button variant="ghost" disabled={rows.length === 0} onClick={() => setAsking(true)}>
            Clear history
          </Button>
        }
        footer={
          <Button variant="primary" onClick={closeUsageDialog}>
            Done
          </Button>
        }
      >
        <UsageView tab={tab} onTab={setTab} />
      </Dialog>
      <Dialog
        open={asking}
        onClose={() => setAsking(false)}
        size="sm"
        layer="alert"
        role="alertdialog"
        title="Clear usage history?"
        description="Removes all recorded token counts on this device. Agent usage already read from your hosts is not read again."
        footer={
          <>
            <Button variant="ghost" onClick={() => setAsking(false)}>
              Cancel
            </Button>
            <Button
              variant="danger"
              onClick={() => {
                clearUsage();
                setAsking(false);
              }}
            >
              Clear
            </Button>
          </>
        }
      />
    </>
  );
}

// The usage figures and the budgets, as the dialog and the agent dashboard show them.
export function UsageView({ tab, onTab }: { tab: UsageTab; onTab: (t: UsageTab) => void }) {
  const rows = useUsage((s) => s.rows);
  const cost = useUsage((s) => s.cost);
  const now = useMinuteClock();
  const statuses = useMemo(() => cost.budgets.map((b) => budgetStatus(b, rows, Date.now(), cost.billing)), [cost, rows, now]);
  const notOk = statuses.filter((s) => s.level !== "ok");
  const anyOver = notOk.some((s) => s.level === "over");
  return (
    <>
      <SegmentedControl<UsageTab>
        aria-label="AI usage"
        items={[
          { value: "usage", label: "Usage" },
          {
            value: "budgets",
            label: (
              <span className="inline-flex items-center gap-1.5">
                Budgets
                {notOk.length > 0 && <Badge tone={anyOver ? "danger" : "warning"}>{notOk.length}</Badge>}
              </span>
            ),
          },
        ]}
        value={tab}
        onChange={onTab}
        className="mb-4"
      />
      {tab === "usage" ? <UsageTabView rows={rows} /> : <BudgetsTab rows={rows} statuses={statuses} />}
    </>
  );
}

// The budgets that are near or over, for badges outside the dialog.
export function useBudgetWarnings(): { count: number; over: boolean } {
  const rows = useUsage((s) => s.rows);
  const cost = useUsage((s) => s.cost);
  const now = useMinuteClock();
  return useMemo(() => {
    const notOk = cost.budgets.map((b) => budgetStatus(b, rows, Date.now(), cost.billing)).filter((s) => s.level !== "ok");
    return { count: notOk.length, over: notOk.some((s) => s.level === "over") };
  }, [cost, rows, now]);
}

type Period = "1" | "7" | "30";

function shortDate(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

function Figure({ label, value, title }: { label: string; value: ReactNode; title?: string }) {
  return (
    <div className="rounded-md border border-line px-3 py-2" title={title}>
      <div className="text-[11px] text-muted">{label}</div>
      <div className="text-base font-medium text-fg">{value}</div>
    </div>
  );
}

function UsageTabView({ rows }: { rows: UsageRow[] }) {
  const [period, setPeriod] = useState<Period>("7");
  const [chart, setChart] = useState<"cost" | "tokens">("cost");
  const billing = useUsage((s) => s.cost.billing);
  const chatId = useZuzizStore((s) => s.currentTaskId);
  const now = Date.now();
  const agg = aggregateUsage(rows, Number(period), { now, billing });
  const month = aggregateUsage(rows, 30, { now, billing });
  const chat = aggregateUsage(rows, 30, { now, billing, chatId });
  const t = agg.totals;
  const n = period === "1" ? 14 : Number(period);
  const bars = month.byDay.slice(-n);
  const value = (g: Totals) => (chart === "cost" ? g.usd : g.input + g.output);
  const max = Math.max(0, ...bars.map(value));
  const show = (v: number) => (chart === "cost" ? formatUsd(v) : formatTokens(v));
  const empty = t.requests === 0 && t.input + t.output === 0;
  const costLabel = t.apiEquivalent ? "Cost (API-equivalent)" : "Estimated cost";
  return (
    <div className="flex flex-col gap-4 text-xs">
      <SegmentedControl<Period>
        aria-label="Period"
        mode="radio"
        size="sm"
        items={[
          { value: "1", label: "Today" },
          { value: "7", label: "7 days" },
          { value: "30", label: "30 days" },
        ]}
        value={period}
        onChange={setPeriod}
      />
      <div className="grid grid-cols-4 gap-2" data-usage-figures="">
        <Figure label="Requests" value={t.requests.toLocaleString("en-US")} />
        <Figure label="Input tokens" title="Including prompt-cache reads and writes" value={formatTokens(t.input)} />
        <Figure label="Output tokens" value={formatTokens(t.output)} />
        <Figure label={costLabel} value={<CostCell totals={t} />} />
      </div>
      <section aria-label="Usage chart" className="flex flex-col gap-1">
        <div className="flex items-center justify-between">
          <h4 className="font-medium text-fg">{period === "1" ? "Last 14 days" : `Last ${n} days`}</h4>
          <SegmentedControl<"cost" | "tokens">
            aria-label="Chart"
            mode="radio"
            size="sm"
            items={[
              { value: "cost", label: "Cost" },
              { value: "tokens", label: "Tokens" },
            ]}
            value={chart}
            onChange={setChart}
          />
        </div>
        <div className="flex h-24 items-end gap-0.5 border-b border-line">
          {bars.map((g) => {
            const v = value(g);
            const pct = max > 0 && v > 0 ? Math.max(3, (v / max) * 100) : 0;
            return <div key={g.key} className="flex-1 rounded-t-sm bg-accent/70" style={{ height: pct + "%" }} title={shortDate(g.key) + ": " + show(v)} />;
          })}
        </div>
        <div className="flex justify-between text-[11px] text-muted">
          <span>{bars.length ? shortDate(bars[0].key) : ""}</span>
          <span>{"max " + show(max)}</span>
          <span>{bars.length ? shortDate(bars[bars.length - 1].key) : ""}</span>
        </div>
      </section>
      {empty ? (
        <div className="rounded-md border border-dashed border-line px-3 py-4 text-center">
          <p className="font-medium text-fg">No AI usage in this period</p>
          <p className="text-muted">Usage appears after Viruz or smart input sends a request, or once Claude Code or Codex usage is read from a host</p>
        </div>
      ) : (
        <>
          <GroupTable title="By source" groups={agg.bySource} name={(g) => SOURCE_LABELS[g.source!] + (isAgentSource(g.source!) ? " on your hosts" : "")} />
          {agg.byProject.length > 0 && (
            <GroupTable
              title="By project (CLI agents)"
              groups={agg.byProject}
              name={(g) => (
                <>
                  {projectShortName(g.project!)} <span className="text-muted">{g.host}</span>
                </>
              )}
            />
          )}
          <GroupTable title="By host" groups={agg.byHost} name={(g) => g.host || "No session"} />
          <GroupTable
            title="By model"
            groups={agg.byModel}
            name={(g) => (
              <>
                {g.model} <span className="text-muted">{PROVIDER_NAMES[g.provider!] ?? g.provider}</span>
              </>
            )}
          />
        </>
      )}
      <AgentHostsSection rows={rows} />
      <p className="text-muted" data-usage-chat="">
        {`This chat: ${chat.totals.requests} requests, ${formatTokens(chat.totals.input + chat.totals.output)} tokens, ${costCell(chat.totals).text}. A + means some models have no known price; ≈ marks an API-equivalent cost.`}
      </p>
    </div>
  );
}

function GroupTable({ title, groups, name }: { title: string; groups: Group[]; name: (g: Group) => ReactNode }) {
  return (
    <section aria-label={title}>
      <h4 className="mb-1 font-medium text-fg">{title}</h4>
      <table className="w-full table-fixed">
        <thead className="text-left text-[11px] text-muted">
          <tr>
            <th className="w-1/2 font-normal" />
            <th className="font-normal">Requests</th>
            <th className="font-normal">In / out tokens</th>
            <th className="font-normal">Cost</th>
          </tr>
        </thead>
        <tbody>
          {groups.map((g) => (
            <tr key={g.key} className="border-t border-line">
              <td className="truncate py-1">{name(g)}</td>
              <td>{g.requests.toLocaleString("en-US")}</td>
              <td>{formatTokens(g.input) + " / " + formatTokens(g.output)}</td>
              <td>
                <CostCell totals={g} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function BudgetsTab({ rows, statuses }: { rows: UsageRow[]; statuses: ReturnType<typeof budgetStatus>[] }) {
  const cost = useUsage((s) => s.cost);
  return (
    <div className="flex flex-col gap-4 text-xs">
      <Toggle
        label={BLOCK_SETTING}
        description="Viruz stops sending requests while a host or all-usage budget is used up. Claude Code and Codex run on your hosts, so Quenvel can't stop them: their budgets warn you at 80% and 100%."
        checked={cost.blockZuziz}
        onChange={(v) => updateCostState({ blockZuziz: v })}
      />
      <section aria-label="Budgets" className="flex flex-col gap-2">
        <h4 className="font-medium text-fg">Budgets</h4>
        {cost.budgets.length === 0 && (
          <p className="text-muted">No budgets yet. Add a daily or monthly cap for a project, a host or all usage; you get a desktop notification at 80% and 100%.</p>
        )}
        {cost.budgets.map((b, i) => {
          const s = statuses[i];
          if (!s) return null;
          const width = s.ratio > 0 ? Math.min(100, Math.max(2, s.ratio * 100)) : 0;
          return (
            <div key={b.id} className="rounded-md border border-line px-3 py-2" data-budget={b.id}>
              <div className="flex items-center gap-2">
                <span className="flex-1 truncate font-medium text-fg">{budgetLabel(b)}</span>
                {s.level !== "ok" && <Badge tone={s.level === "over" ? "danger" : "warning"}>{s.level === "over" ? "Used up" : `${Math.floor(s.ratio * 100)}%`}</Badge>}
                <span>
                  {budgetAmount(b, s.used).replace(/ tokens$/, "") + (s.partial ? "+" : "") + " / " + budgetAmount(b, b.limit)}
                </span>
                <IconButton
                  size="sm"
                  label="Remove budget"
                  icon={<X />}
                  onClick={() => updateCostState({ budgets: cost.budgets.filter((x) => x.id !== b.id) })}
                />
              </div>
              <div className="mt-1 h-1.5 rounded-full bg-canvas">
                <div className={cn("h-full rounded-full", s.level === "over" ? "bg-danger" : s.level === "warn" ? "bg-warning" : "bg-accent")} style={{ width: width + "%" }} />
              </div>
            </div>
          );
        })}
      </section>
      <AddBudget rows={rows} />
      <p className="text-muted">
        Dollar budgets count API-equivalent cost for CLI agents, except agents marked as on a subscription (those count in token budgets only). Token budgets count all tokens, including prompt-cache reads.
      </p>
    </div>
  );
}

function AddBudget({ rows }: { rows: UsageRow[] }) {
  const ids = { scope: useId(), target: useId(), period: useId(), unit: useId(), limit: useId() };
  const [scope, setScope] = useState<BudgetScope>("all");
  const [target, setTarget] = useState("");
  const [period, setPeriod] = useState<"day" | "month">("month");
  const [unit, setUnit] = useState<"usd" | "tokens">("usd");
  const [limitText, setLimitText] = useState("");
  const limit = parseLimit(limitText);
  const projects = useMemo(() => {
    const seen = new Map<string, { folder: string; host: string }>();
    for (const r of rows) if (r.project) seen.set(r.host + "\u0000" + r.project, { folder: r.project, host: r.host });
    return [...seen.entries()].sort((a, b) => projectShortName(a[1].folder).localeCompare(projectShortName(b[1].folder)));
  }, [rows]);
  const hosts = useMemo(() => [...new Set(rows.map((r) => r.host).filter((h) => h !== ""))].sort(), [rows]);
  const ready = (scope === "all" || target !== "") && limit !== null;
  const add = () => {
    if (!ready) return;
    const b: UsageBudget = { id: newBudgetId(Date.now()), scope, target: "", period, unit, limit: limit! };
    if (scope === "host") b.target = target;
    if (scope === "project") {
      const p = projects.find(([k]) => k === target)?.[1];
      if (!p) return;
      b.target = p.folder;
      b.host = p.host;
    }
    updateCostState({ budgets: [...useUsage.getState().cost.budgets, b] });
    setLimitText("");
  };
  return (
    <section aria-label="Add a budget" className="flex flex-col gap-2 rounded-md border border-line p-3">
      <h4 className="font-medium text-fg">Add a budget</h4>
      <div className="grid grid-cols-2 gap-2">
        <Field label="For" htmlFor={ids.scope}>
          <Select
            id={ids.scope}
            size="sm"
            value={scope}
            onChange={(e) => {
              setScope(e.target.value as BudgetScope);
              setTarget("");
            }}
          >
            <option value="project">A project</option>
            <option value="host">A host</option>
            <option value="all">All usage</option>
          </Select>
        </Field>
        {scope === "all" ? (
          <p className="self-end pb-1.5 text-muted">Viruz, smart input and CLI agents on every host</p>
        ) : scope === "project" ? (
          <Field label="Project" htmlFor={ids.target}>
            <Select id={ids.target} size="sm" value={target} onChange={(e) => setTarget(e.target.value)}>
              <option value="">{projects.length ? "Choose a project" : "No projects yet: they appear once agent usage is read"}</option>
              {projects.map(([k, p]) => (
                <option key={k} value={k}>{`${projectShortName(p.folder)} (${p.folder}) on ${p.host}`}</option>
              ))}
            </Select>
          </Field>
        ) : (
          <Field label="Host" htmlFor={ids.target}>
            <Select id={ids.target} size="sm" value={target} onChange={(e) => setTarget(e.target.value)}>
              <option value="">{hosts.length ? "Choose a host" : "No hosts with usage yet"}</option>
              {hosts.map((h) => (
                <option key={h} value={h}>
                  {h}
                </option>
              ))}
            </Select>
          </Field>
        )}
        <Field label="Period" htmlFor={ids.period}>
          <Select id={ids.period} size="sm" value={period} onChange={(e) => setPeriod(e.target.value as "day" | "month")}>
            <option value="day">Daily</option>
            <option value="month">Monthly</option>
          </Select>
        </Field>
        <Field label="In" htmlFor={ids.unit}>
          <Select id={ids.unit} size="sm" value={unit} onChange={(e) => setUnit(e.target.value as "usd" | "tokens")}>
            <option value="usd">US dollars</option>
            <option value="tokens">Tokens</option>
          </Select>
        </Field>
        <Field label="Limit" htmlFor={ids.limit} hint={unit === "tokens" ? "e.g. 500k or 20M" : "e.g. 5 or 2.50"}>
          <Input
            id={ids.limit}
            size="sm"
            value={limitText}
            placeholder={unit === "tokens" ? "20M" : "5.00"}
            invalid={limitText.trim() !== "" && limit === null}
            onChange={(e) => setLimitText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add();
              }
            }}
          />
        </Field>
      </div>
      <div>
        <Button size="sm" variant="primary" disabled={!ready} onClick={add}>
          Add budget
        </Button>
      </div>
    </section>
  );
}
