// The audit log of AI actions: one JSON line per proposed, run, finished or skipped command,
// in a file per month.
export type AuditEvent = "proposed" | "run" | "finished" | "skipped";

export interface AuditCommand {
  command: string;
  targetHost?: string;
  targetSessionId?: string;
  status?: string;
  exitCode?: number | null;
  durationMs?: number;
  note?: string;
}

export function auditFileName(d: Date): string {
  return "ai-audit-" + d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + ".jsonl";
}

// Keys in their order; undefined ones are left out by JSON.
export function auditRecord(event: AuditEvent, c: AuditCommand, extra: { mode?: "auto" | "confirm" } = {}, now = new Date()): string {
  const r: Record<string, unknown> = {
    time: now.toISOString(),
    source: "zuziz",
    event,
    command: c.command,
    target: c.targetHost,
    sessionId: c.targetSessionId,
  };
  if (event === "finished") Object.assign(r, { status: c.status, exitCode: c.exitCode ?? null, durationMs: c.durationMs, note: c.note });
  if (event === "run") r.mode = extra.mode;
  return JSON.stringify(r);
}
