// When schedules run: the repeat check, the next run, the texts, the crontab line and what a
// tick does with each schedule.
import { quotePath, shellQuote } from "../../model/launch";
import type { Repeat, Schedule } from "./records";

export const MISSED_AFTER_MS = 300_000;
const HOUR_MS = 3_600_000;
const HOURS_AHEAD = 192;

function parseTime(time: string): { hour: number; minute: number } | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(time);
  if (!m) return null;
  const hour = Number(m[1]);
  const minute = Number(m[2]);
  return hour <= 23 && minute <= 59 ? { hour, minute } : null;
}

const isWhole = (n: unknown, lo: number, hi: number) => typeof n === "number" && Number.isInteger(n) && n >= lo && n <= hi;

export function repeatError(r: Repeat): string | null {
  if (r.kind === "hours") {
    if (!isWhole(r.every, 1, 23)) return "Every 1 to 23 hours";
    if (!isWhole(r.minute, 0, 59)) return "Minute must be 0 to 59";
    return null;
  }
  return parseTime(r.time) ? null : "Use a 24-hour time like 09:30";
}

// The first run strictly after t (local time), looking up to 192 hours ahead; null for an
// invalid repeat.
export function nextRun(r: Repeat, t: number): number | null {
  if (repeatError(r)) return null;
  const top = new Date(t);
  top.setMinutes(0, 0, 0);
  const time = r.kind === "hours" ? null : parseTime(r.time)!;
  for (let h = 0; h <= HOURS_AHEAD; h++) {
    const c = new Date(top.getTime() + h * HOUR_MS);
    const hour = c.getHours();
    if (r.kind === "hours") {
      if (hour % r.every !== 0) continue;
      c.setMinutes(r.minute, 0, 0);
    } else {
      if (hour !== time!.hour) continue;
      if (r.kind === "weekdays" && (c.getDay() === 0 || c.getDay() === 6)) continue;
      c.setMinutes(time!.minute, 0, 0);
    }
    if (c.getTime() > t) return c.getTime();
  }
  return null;
}

const two = (n: number) => String(n).padStart(2, "0");

export function repeatText(r: Repeat): string {
  if (r.kind !== "hours") return (r.kind === "daily" ? "Daily at " : "Weekdays at ") + r.time;
  return r.every === 1 ? "Every hour at :" + two(r.minute) : `Every ${r.every} hours at :${two(r.minute)}`;
}

export function cronExpression(r: Repeat): string {
  if (r.kind === "hours") return r.every === 1 ? `${r.minute} * * * *` : `${r.minute} */${r.every} * * *`;
  const t = parseTime(r.time) ?? { hour: 0, minute: 0 };
  return `${t.minute} ${t.hour} * * ${r.kind === "weekdays" ? "1-5" : "*"}`;
}

export const cronMarker = (id: string) => "# quenvel-schedule:" + id;
export const cronLogPath = (id: string) => "~/.quenvel/runs/cron-" + id + ".log";
export const CRON_LINE_BREAK = "A crontab line can't hold line breaks. Put the prompt on one line to add it to the crontab.";

// The line for the host's crontab; a command with a line break would split it into an entry
// the marker no longer finds, so it is refused.
export function crontabLine(s: Pick<Schedule, "id" | "dir" | "repeat">, command: string): string {
  if (/[\r\n]/.test(command)) throw new Error(CRON_LINE_BREAK);
  const folder = quotePath(s.dir.trim() === "" ? "~" : s.dir);
  const body = `${cronExpression(s.repeat)} cd ${folder} && "\${SHELL:-/bin/sh}" -lc ${shellQuote(command)} >> "$HOME/.quenvel/runs/cron-${s.id}.log" 2>&1`;
  return body.replace(/%/g, "\\%") + " " + cronMarker(s.id);
}

export type DueAction = { kind: "skip" } | { kind: "store"; nextRunAt: number } | { kind: "missed" } | { kind: "run" };

export function dueAction(s: Schedule, now: number): DueAction {
  if (!s.enabled || s.crontab) return { kind: "skip" };
  const t = s.nextRunAt ?? nextRun(s.repeat, now);
  if (t === null) return { kind: "skip" };
  if (t > now) return s.nextRunAt === undefined ? { kind: "store", nextRunAt: t } : { kind: "skip" };
  return now - t > MISSED_AFTER_MS ? { kind: "missed" } : { kind: "run" };
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function whenText(at: number, now: number): string {
  const d = new Date(at);
  const hm = two(d.getHours()) + ":" + two(d.getMinutes());
  const day = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const today = day(new Date(now));
  const tomorrow = day(new Date(new Date(today).setDate(new Date(today).getDate() + 1)));
  if (day(d) === today) return "today " + hm;
  if (day(d) === tomorrow) return "tomorrow " + hm;
  return `${MONTHS[d.getMonth()]} ${d.getDate()} ${hm}`;
}

// The poll script's answer: the state line before the log marker and the log tail after it.
export function readPoll(stdout: string): { state: string; output: string } {
  const at = stdout.indexOf("---LOG---");
  const head = at < 0 ? stdout : stdout.slice(0, at);
  const m = /^STATE=(.*)$/m.exec(head);
  const state = m ? m[1].trim() : "lost";
  const output = at < 0 ? "" : stdout.slice(at + "---LOG---".length).replace(/^\r?\n/, "");
  return { state, output };
}
