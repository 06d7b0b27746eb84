// The audit log of AI actions as a table, newest first.
import { useEffect, useRef } from "react";
import { EmptyState, cn } from "../../kit/ui";

export interface AuditEntry {
  line: number;
  record: Record<string, unknown>;
}

const ACTIONS: Record<string, string> = { proposed: "Proposed", run: "Run", finished: "Finished", skipped: "Skipped" };

export function auditEntries(text: string): AuditEntry[] {
  const out: AuditEntry[] = [];
  text.split("\n").forEach((l, i) => {
    if (!l.trim()) return;
    try {
      const record = JSON.parse(l) as unknown;
      if (record && typeof record === "object" && !Array.isArray(record)) out.push({ line: i + 1, record: record as Record<string, unknown> });
    } catch {
      // Not a record: left out.
    }
  });
  return out.reverse();
}

function timeText(v: unknown): string {
  const d = new Date(String(v));
  return Number.isNaN(d.getTime()) ? String(v ?? "") : d.toLocaleString(undefined, { dateStyle: "short", timeStyle: "medium" });
}

function result(r: Record<string, unknown>): { text: string; error: boolean } {
  if (r.event === "finished") {
    const status = String(r.status ?? "");
    const text = typeof r.exitCode === "number" ? "Exit " + r.exitCode : status === "timeout" ? "No exit status" : status;
    return { text, error: status !== "completed" };
  }
  return { text: r.mode === "auto" ? "Auto" : "", error: false };
}

export function AuditTable({ entries, truncated, markLine }: { entries: AuditEntry[]; truncated: boolean; markLine?: number }) {
  const marked = useRef<HTMLTableRowElement>(null);
  // Braces: browsers whose scrollIntoView answers a promise would have it taken for the cleanup.
  useEffect(() => {
    void marked.current?.scrollIntoView({ block: "center" });
  }, [markLine]);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      {truncated && <p className="text-xs text-subtle">Showing the most recent entries.</p>}
      {entries.length === 0 ? (
        <EmptyState title="No entries" />
      ) : (
        <div className="min-h-0 flex-1 overflow-auto">
          <table className="w-full text-left text-xs">
            <thead>
              <tr>
                {["Time", "Action", "Session", "Command", "Result"].map((h) => (
                  <th key={h} className="px-2 py-1 font-medium">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {entries.map(({ line, record: r }) => {
                const res = result(r);
                return (
                  <tr key={line} ref={line === markLine ? marked : undefined} className={cn(line === markLine && "bg-accent/30")}>
                    <td className="px-2 py-1 whitespace-nowrap">{timeText(r.time)}</td>
                    <td className="px-2 py-1">{ACTIONS[String(r.event)] ?? String(r.event ?? "")}</td>
                    <td className="px-2 py-1">{String(r.target ?? "")}</td>
                    <td className="px-2 py-1 font-mono break-all">{String(r.command ?? "")}</td>
                    <td className={cn("px-2 py-1", res.error && "text-danger")}>{res.text}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
