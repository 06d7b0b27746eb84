// The health view's small charts: a sparkline of a history and a meter of a percent.
import { cn } from "../../kit/ui";
import { clampPercent, sparkPoints } from "../model/panel";

const W = 100;
const H = 24;

export function Sparkline({ values, scaleMax = 0, label, faint }: { values: readonly number[]; scaleMax?: number; label: string; faint?: boolean }) {
  const points = sparkPoints(values, W, H, scaleMax);
  const line = points.map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(" ");
  return (
    <svg role="img" aria-label={label} viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" className={cn("h-6 w-full text-accent", faint && "opacity-50")}>
      {points.length > 1 && (
        <>
          <polygon points={`0,${H} ${line} ${W},${H}`} fill="currentColor" fillOpacity={0.15} />
          <polyline points={line} fill="none" stroke="currentColor" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        </>
      )}
    </svg>
  );
}

export function Meter({ percent, label, warning }: { percent: number; label: string; warning?: boolean }) {
  const p = clampPercent(percent);
  return (
    <div role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(p)} className="h-1.5 w-full overflow-hidden rounded-full bg-elevated">
      <div className={cn("h-full rounded-full", warning ? "bg-warning" : "bg-accent")} style={{ width: `${p}%` }} />
    </div>
  );
}
