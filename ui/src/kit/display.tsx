import type { ReactNode } from "react";
import { cn } from "./cn";

export type Tone = "neutral" | "success" | "warning" | "danger";

const TONE_TEXT: Record<Tone, string> = {
  neutral: "text-muted",
  success: "text-success",
  warning: "text-warning",
  danger: "text-danger",
};
const TONE_DOT: Record<Tone, string> = {
  neutral: "bg-subtle",
  success: "bg-success",
  warning: "bg-warning",
  danger: "bg-danger",
};

export function Badge({
  tone = "neutral",
  dot,
  mono,
  className,
  children,
}: {
  tone?: Tone;
  dot?: boolean;
  mono?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <span
      className={cn(
        "inline-flex h-4.5 items-center gap-1 rounded-sm border border-line bg-elevated px-1.5 text-2xs font-medium",
        TONE_TEXT[tone],
        mono && "font-mono",
        className,
      )}
    >
      {dot && <span aria-hidden="true" className={cn("size-1.5 rounded-full", TONE_DOT[tone])} />}
      {children}
    </span>
  );
}

export function StatusDot({
  tone = "neutral",
  live,
  label,
  className,
}: {
  tone?: Tone;
  live?: boolean;
  label?: string;
  className?: string;
}) {
  return (
    <span
      role={label ? "img" : undefined}
      aria-label={label}
      title={label}
      aria-hidden={label ? undefined : true}
      className={cn("inline-block size-1.5 shrink-0 rounded-full", TONE_DOT[tone], live && "animate-live", className)}
    />
  );
}

export function Kbd({ className, children }: { className?: string; children?: ReactNode }) {
  return (
    <kbd
      className={cn(
        "inline-flex h-4.5 min-w-4.5 items-center justify-center rounded-sm border border-line bg-elevated px-1 font-mono text-2xs text-muted",
        className,
      )}
    >
      {children}
    </kbd>
  );
}

export function EmptyState({
  icon,
  title,
  description,
  action,
  className,
}: {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  return (
    <div className={cn("flex flex-col items-center justify-center px-6 py-10 text-center", className)}>
      {icon && <span className="mb-2 inline-flex size-5 text-subtle [&>svg]:size-full">{icon}</span>}
      <p className="text-sm font-medium text-fg">{title}</p>
      {description && <p className="mt-1 max-w-[20rem] text-xs text-muted">{description}</p>}
      {action && <div className="mt-3">{action}</div>}
    </div>
  );
}

export function SectionHeader({
  title,
  description,
  actions,
  size = "md",
  className,
}: {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  size?: "md" | "sm";
  className?: string;
}) {
  return (
    <div className={cn("flex items-center justify-between gap-3", size === "sm" ? "h-7" : "min-h-7", className)}>
      <div className="min-w-0">
        <h3 className={cn("font-medium", size === "sm" ? "text-xs text-subtle" : "text-sm text-fg")}>{title}</h3>
        {size === "md" && description && <p className="text-xs text-muted">{description}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </div>
  );
}
