// One row of the session tools panel: title, badge, the command, hover actions and a run
// button that says "Sent to terminal" for a moment after a run went out.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check, Play } from "lucide-react";
import { Button } from "../../kit/ui";

export const SENT_SHOWN_MS = 1200;

export function ToolRow({
  title,
  tooltip,
  badge,
  command,
  actions,
  runLabel,
  onRun,
  disabled,
}: {
  title: string;
  tooltip?: string;
  badge?: ReactNode;
  command: string;
  actions?: ReactNode;
  runLabel: string;
  // Resolves true when the command went out.
  onRun: () => Promise<boolean> | boolean | void;
  disabled?: boolean;
}) {
  const [sent, setSent] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const run = async () => {
    if ((await onRun()) !== true) return;
    setSent(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setSent(false), SENT_SHOWN_MS);
  };
  return (
    <li className="group flex flex-col gap-1 rounded-md px-2 py-1.5 hover:bg-hover" aria-label={title}>
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-sm" title={tooltip}>
          {title}
        </span>
        {badge}
        <div className="flex items-center gap-1 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">{actions}</div>
        {sent ? (
          <span className="flex items-center gap-1 text-xs text-success" role="status">
            <Check className="size-3.5" aria-hidden="true" />
            Sent to terminal
          </span>
        ) : (
          <Button size="sm" variant="ghost" icon={<Play />} title={runLabel + ": " + command} disabled={disabled} onClick={() => void run()}>
            {runLabel}
          </Button>
        )}
      </div>
      <code className="truncate font-mono text-xs text-muted" title={command}>
        {command}
      </code>
    </li>
  );
}
