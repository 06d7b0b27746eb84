// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { setServiceEnabled } from "../../shell/store/services";
import { addInputInterceptor, deliverOutput } from "../../terminal/output/channel";
import { AI_USAGE_SERVICE, clearLimits, followUsageService, registerRetryHook, reportLimit, setAiUsageSetting, updateLimit, useUsageLimits, watchTerminalLimits } from "./usageLimits";

const shown: { title: string; body?: string; tag?: string }[] = [];
class RecordedNotification {
  static permission = "granted";
  static requestPermission = () => Promise.resolve("granted");
  onclick: (() => void) | null = null;
  constructor(title: string, o: NotificationOptions = {}) {
    shown.push({ title, body: o.body, tag: o.tag });
  }
  close() {}
}

const T0 = new Date(2026, 11, 17, 12).getTime();
const limits = () => useUsageLimits.getState().limits;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.stubGlobal("Notification", RecordedNotification);
  shown.length = 0;
  useTerminalStore.setState({ settings: {} });
  setServiceEnabled(AI_USAGE_SERVICE, true);
  followUsageService();
});
afterEach(() => {
  clearLimits();
  registerRetryHook(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the limit store", () => {
  it("a Viruz limit resets on the tick after its time: chime, notification, one resend", async () => {
    setAiUsageSetting("autoRetry", true);
    const resend = vi.fn();
    registerRetryHook(resend);
    reportLimit({ source: "zuziz", label: "Anthropic", resetAt: T0 + 2_500, message: "busy" });
    expect(limits()[0]).toMatchObject({ notify: true, retry: true });
    await vi.advanceTimersByTimeAsync(2_000);
    expect([limits().length, resend.mock.calls.length]).toEqual([1, 0]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect([limits().length, resend.mock.calls.length]).toEqual([0, 1]);
    expect(shown).toEqual([{ title: "Anthropic limit has reset", body: "Viruz can send again", tag: "quenvel-usage-limit" }]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(resend).toHaveBeenCalledTimes(1);
  });

  it("a limit from an automatic resend starts with resend off; one without a reset never fires", async () => {
    setAiUsageSetting("autoRetry", true);
    reportLimit({ source: "zuziz", label: "Custom endpoint", resetAt: T0, message: "m" }, { retryOff: true });
    expect(limits()[0]).toMatchObject({ notify: true, retry: false });
    reportLimit({ source: "terminal", sessionId: "s9", label: "Codex", resetAt: null, message: "m" });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(limits().map((l) => l.label)).toEqual(["Codex"]);
  });

  it("a terminal's limit line is reported once; its reset types continue; service off drops it", async () => {
    const typed: string[] = [];
    const offInput = addInputInterceptor("t1", (text) => (typed.push(text), true));
    const off = watchTerminalLimits("t1");
    const reset = Math.floor(T0 / 1000) + 4;
    deliverOutput("t1", `\x1b[2mClaude usage limit reached|${reset}\x1b[0m\r\n`);
    await vi.advanceTimersByTimeAsync(399);
    expect(limits()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(limits()).toMatchObject([{ source: "terminal", sessionId: "t1", label: "Claude Code", resetAt: reset * 1000, message: "Claude usage limit reached", retry: false }]);
    updateLimit(limits()[0].id, { retry: true, notify: false });
    deliverOutput("t1", `Claude usage limit reached|${reset}\r\n`);
    await vi.advanceTimersByTimeAsync(500);
    expect(limits()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(4_000);
    expect([limits(), typed, shown]).toEqual([[], ["continue\r"], []]);

    deliverOutput("t1", `Claude AI usage limit reached|${reset + 999}\r\n`);
    await vi.advanceTimersByTimeAsync(500);
    expect(limits()).toHaveLength(1);
    setServiceEnabled(AI_USAGE_SERVICE, false);
    expect(limits()).toEqual([]);
    reportLimit({ source: "zuziz", label: "x", resetAt: null, message: "" });
    expect(limits()).toEqual([]);
    off();
    offInput();
  });
});
