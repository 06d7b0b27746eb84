import { describe, expect, it } from "vitest";
import { CRON_LINE_BREAK, cronExpression, crontabLine, dueAction, nextRun, readPoll, repeatError, repeatText, whenText } from "./schedules";
import type { Repeat, Schedule } from "./records";

// Local times: the tests run in the machine's zone and name days by local dates.
const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe("repeats", () => {
  it.each<[Repeat, string | null]>([
    [{ kind: "hours", every: 0, minute: 0 }, "Every 1 to 23 hours"],
    [{ kind: "hours", every: 24, minute: 0 }, "Every 1 to 23 hours"],
    [{ kind: "hours", every: 2.5, minute: 0 }, "Every 1 to 23 hours"],
    [{ kind: "hours", every: 4, minute: 60 }, "Minute must be 0 to 59"],
    [{ kind: "daily", time: "24:00" }, "Use a 24-hour time like 09:30"],
    [{ kind: "daily", time: "9:5" }, "Use a 24-hour time like 09:30"],
    [{ kind: "weekdays", time: "9:30" }, null],
    [{ kind: "daily", time: "23:59" }, null],
  ])("%j", (r, error) => {
    expect(repeatError(r)).toBe(error);
  });

  // 2026-12-18 is a Friday.
  it.each<[string, Repeat, number, number | null]>([
    ["every 4 at :15 after 13:20", { kind: "hours", every: 4, minute: 15 }, at(2026, 12, 18, 13, 20), at(2026, 12, 18, 16, 15)],
    ["every hour at :00 on the hour", { kind: "hours", every: 1, minute: 0 }, at(2026, 12, 18, 13, 0), at(2026, 12, 18, 14, 0)],
    ["every 23 hours", { kind: "hours", every: 23, minute: 30 }, at(2026, 12, 18, 23, 40), at(2026, 12, 19, 0, 30)],
    ["daily 09:00 at exactly 09:00", { kind: "daily", time: "09:00" }, at(2026, 12, 18, 9, 0), at(2026, 12, 19, 9, 0)],
    ["daily 09:00 before it", { kind: "daily", time: "09:00" }, at(2026, 12, 18, 8, 59), at(2026, 12, 18, 9, 0)],
    ["weekdays 09:00 on a Friday at 10:00", { kind: "weekdays", time: "09:00" }, at(2026, 12, 18, 10, 0), at(2026, 12, 21, 9, 0)],
    ["an invalid repeat", { kind: "daily", time: "nine" }, at(2026, 12, 18, 10, 0), null],
  ])("%s", (_name, r, t, want) => {
    expect(nextRun(r, t)).toBe(want);
  });

  it.each<[Repeat, string, string]>([
    [{ kind: "daily", time: "09:30" }, "Daily at 09:30", "30 9 * * *"],
    [{ kind: "weekdays", time: "07:05" }, "Weekdays at 07:05", "5 7 * * 1-5"],
    [{ kind: "hours", every: 1, minute: 5 }, "Every hour at :05", "5 * * * *"],
    [{ kind: "hours", every: 4, minute: 15 }, "Every 4 hours at :15", "15 */4 * * *"],
  ])("%j reads %j and runs at %j", (r, text, cron) => {
    expect(repeatText(r)).toBe(text);
    expect(cronExpression(r)).toBe(cron);
  });
});

describe("the crontab line", () => {
  const s = { id: "sch-abc", dir: "~/my app", repeat: { kind: "daily", time: "09:00" } as Repeat };
  it("quotes the folder and the command and escapes every %", () => {
    expect(crontabLine(s, "claude -p '100% done'")).toBe(
      String.raw`0 9 * * * cd ~/'my app' && "${"$"}{SHELL:-/bin/sh}" -lc 'claude -p '\''100\% done'\''' >> "$HOME/.quenvel/runs/cron-sch-abc.log" 2>&1 # quenvel-schedule:sch-abc`,
    );
    expect(crontabLine({ ...s, dir: "" }, "x")).toContain(" cd ~ && ");
  });

  it("refuses a command with a line break", () => {
    expect(() => crontabLine(s, "claude -p 'a\nb'")).toThrow(CRON_LINE_BREAK);
  });
});

describe("due schedules", () => {
  const base: Schedule = {
    id: "sch-1", name: "n", hostId: "h", hostLabel: "u@h", dir: "", agent: "claude", prompt: "p",
    repeat: { kind: "daily", time: "09:00" }, enabled: true, createdAt: 0,
  };
  const nine = at(2026, 12, 18, 9, 0);
  it.each<[string, Partial<Schedule>, number, ReturnType<typeof dueAction>]>([
    ["off", { enabled: false, nextRunAt: nine }, nine, { kind: "skip" }],
    ["in the crontab", { crontab: { line: "x", installedAt: 1 }, nextRunAt: nine }, nine, { kind: "skip" }],
    ["not stored yet", {}, at(2026, 12, 18, 8, 0), { kind: "store", nextRunAt: nine }],
    ["stored, in the future", { nextRunAt: nine }, at(2026, 12, 18, 8, 0), { kind: "skip" }],
    ["due now", { nextRunAt: nine }, nine, { kind: "run" }],
    ["five minutes late", { nextRunAt: nine }, nine + 300_000, { kind: "run" }],
    ["missed", { nextRunAt: nine }, nine + 300_001, { kind: "missed" }],
  ])("%s", (_n, changes, now, want) => {
    expect(dueAction({ ...base, ...changes }, now)).toEqual(want);
  });
});

describe("texts", () => {
  it("reads times as today, tomorrow or a date", () => {
    const now = at(2026, 12, 18, 10, 0);
    expect(whenText(at(2026, 12, 18, 16, 5), now)).toBe("today 16:05");
    expect(whenText(at(2026, 12, 19, 9, 0), now)).toBe("tomorrow 09:00");
    expect(whenText(at(2026, 12, 21, 9, 0), now)).toBe("Dec 21 09:00");
  });

  it("reads the poll answer", () => {
    expect(readPoll("STATE=exit:3\n---LOG---\nline 1\nline 2\n")).toEqual({ state: "exit:3", output: "line 1\nline 2\n" });
    expect(readPoll("---LOG---\n")).toEqual({ state: "lost", output: "" });
  });
});
