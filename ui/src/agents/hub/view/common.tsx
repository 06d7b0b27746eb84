// Small pieces the hub's views share: the clock that refreshes relative times and a record's
// status dot.
import { useEffect, useState } from "react";
import { StatusDot } from "../../../kit/ui";
import { STATUS_INFO, type AgentRecord } from "../../model/records";

export const AGES_EVERY_MS = 15_000;

export function useClock(everyMs = AGES_EVERY_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(t);
  }, [everyMs]);
  return now;
}

export function AgentDot({ record }: { record: Pick<AgentRecord, "status"> }) {
  const info = STATUS_INFO[record.status];
  return <StatusDot tone={info.tone} live={info.live} label={info.label} />;
}

export const isTextOrTerminal = (el: EventTarget | null) =>
  el instanceof Element && (el.closest("input, textarea, select, [contenteditable='true'], .xterm") !== null);

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
