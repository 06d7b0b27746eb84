// The checks runner: run or stop waiting, the summary, and one line per check.
import { Badge, Button, cn } from "../../kit/ui";
import type { Session } from "../../terminal/model/records";
import { CHECK_LABELS, checkTone, resultText, runChecksTooltip, runSummary } from "../model/checks";
import { targetKey } from "../model/detect";
import { type CheckItem, runChecks, stopWaiting, useHarnessPanel } from "../store/panel";

const TONE_TEXT = { success: "text-success", danger: "text-danger", neutral: "text-muted" } as const;

export function ChecksRunner({ session, folder, harnessId, checks, compact = false }: { session: Session; folder: string; harnessId: string; checks: CheckItem[]; compact?: boolean }) {
  const run = useHarnessPanel((s) => s.checkRuns[targetKey(session.id, folder)]);
  const mine = run?.harnessId === harnessId ? run : undefined;
  const applying = checks.filter((c) => c.skipped === null);
  const button = mine?.running ? (
    <Button size="sm" title="Stop waiting (the command keeps running in the terminal)" onClick={() => stopWaiting(session.id, folder)} data-harness-stop="">
      Stop waiting
    </Button>
  ) : (
    <Button
      size="sm"
      variant={compact ? "secondary" : "primary"}
      disabled={!applying.length}
      title={runChecksTooltip(applying.map((c) => c.command))}
      onClick={() => void runChecks(session, folder, harnessId, checks)}
      data-harness-run-checks=""
    >
      Run checks
    </Button>
  );
  const summary = mine && !mine.running ? runSummary(mine.results) : null;
  return (
    <div className={cn("flex flex-col gap-1", compact && "text-xs")} data-harness-checks={folder}>
      <div className="flex items-center gap-2">
        {button}
        {summary && (
          <span className="text-xs font-medium" data-harness-summary="">
            {summary}
          </span>
        )}
      </div>
      {mine && (
        <ul className="flex flex-col gap-0.5">
          {mine.results.map((r, i) => {
            const tone = checkTone(r.status);
            return (
              <li key={i} className="flex items-center gap-2 text-xs" data-check-status={r.status}>
                {!compact && <Badge tone={tone === "neutral" ? "neutral" : tone}>{CHECK_LABELS[r.status]}</Badge>}
                <span className="min-w-0 flex-1 truncate" title={r.command}>
                  {r.name}
                </span>
                <span className={TONE_TEXT[tone]}>{resultText(r)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
