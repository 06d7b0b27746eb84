// A usage limit's banner: the countdown to its reset, the notify and retry toggles, Dismiss.
// The terminal pane's watcher sits here too: it feeds the store and shows its session's limit.
import { useEffect, useState } from "react";
import { AlertTriangle } from "lucide-react";
import { cn } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { aiUsageSettings, limitTitle, notifyToggleText, retryToggleText, type UsageLimit } from "../model/usageLimits";
import { AI_USAGE_SERVICE, dismissLimit, limitFor, updateLimit, useUsageLimits, watchTerminalLimits } from "../store/usageLimits";

function useSecondClock(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(t);
  }, [on]);
  return now;
}

const linkClass = "underline decoration-dotted underline-offset-2 hover:text-fg";

export function LimitBanner({ limit, className }: { limit: UsageLimit; className?: string }) {
  const now = useSecondClock(limit.resetAt !== null);
  return (
    <div role="status" data-usage-limit={limit.source} className={cn("flex flex-wrap items-center gap-x-3 gap-y-1 rounded-md border border-warning/40 bg-warning/10 px-2 py-1.5 text-xs text-warning", className)}>
      <span className="inline-flex items-center gap-1.5 font-medium" title={limit.message}>
        <AlertTriangle className="size-3.5 shrink-0" aria-hidden />
        <span data-usage-limit-title="">{limitTitle(limit, now)}</span>
      </span>
      {limit.resetAt !== null && (
        <>
          <button type="button" className={linkClass} onClick={() => updateLimit(limit.id, { notify: !limit.notify })}>
            {notifyToggleText(limit)}
          </button>
          <button type="button" className={linkClass} onClick={() => updateLimit(limit.id, { retry: !limit.retry })}>
            {retryToggleText(limit)}
          </button>
        </>
      )}
      <button type="button" className={linkClass} onClick={() => dismissLimit(limit.id)}>
        Dismiss
      </button>
    </div>
  );
}

export function ZuzizLimitBanner() {
  const limit = useUsageLimits((s) => limitFor(s.limits, "zuziz"));
  const on = useServiceEnabled(AI_USAGE_SERVICE);
  if (!on || !limit) return null;
  return <LimitBanner limit={limit} className="mb-2" />;
}

export function TerminalLimitWatch({ sessionId }: { sessionId: string }) {
  const on = useServiceEnabled(AI_USAGE_SERVICE);
  const watch = useTerminalStore((s) => aiUsageSettings(s.settings).watchTerminals);
  const limit = useUsageLimits((s) => limitFor(s.limits, "terminal", sessionId));
  useEffect(() => {
    if (!on || !watch) return;
    return watchTerminalLimits(sessionId);
  }, [on, watch, sessionId]);
  if (!on || !limit) return null;
  return <LimitBanner limit={limit} className="absolute right-3 top-2 z-20 max-w-[min(32rem,calc(100%-1.5rem))] bg-surface shadow-md" />;
}
