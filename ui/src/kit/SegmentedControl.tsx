import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "./cn";
import type { Size } from "./Button";

export interface SegmentedItem<V extends string> {
  value: V;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
  title?: string;
}

export interface SegmentedControlProps<V extends string> {
  items: SegmentedItem<V>[];
  value: V;
  onChange: (value: V) => void;
  size?: Size;
  fullWidth?: boolean;
  mode?: "tabs" | "radio";
  className?: string;
  "aria-label"?: string;
}

export function SegmentedControl<V extends string>({
  items,
  value,
  onChange,
  size = "md",
  fullWidth = false,
  mode = "tabs",
  className,
  "aria-label": ariaLabel,
}: SegmentedControlProps<V>) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = items.findIndex((i) => i.value === value);
  const tabStop = selected >= 0 ? selected : items.findIndex((i) => !i.disabled);

  const move = (index: number) => {
    refs.current[index]?.focus();
    onChange(items[index].value);
  };

  const onKeyDown = (e: KeyboardEvent, from: number) => {
    const enabled = items.map((it, i) => (it.disabled ? -1 : i)).filter((i) => i >= 0);
    if (enabled.length === 0) return;
    const n = items.length;
    const step = (dir: 1 | -1) => {
      for (let k = 1; k <= n; k++) {
        const i = (((from + dir * k) % n) + n) % n;
        if (!items[i].disabled) return i;
      }
      return from;
    };
    let to: number;
    switch (e.key) {
      case "ArrowRight":
      case "ArrowDown":
        to = step(1);
        break;
      case "ArrowLeft":
      case "ArrowUp":
        to = step(-1);
        break;
      case "Home":
        to = enabled[0];
        break;
      case "End":
        to = enabled[enabled.length - 1];
        break;
      default:
        return;
    }
    e.preventDefault();
    move(to);
  };

  return (
    <div
      role={mode === "tabs" ? "tablist" : "radiogroup"}
      aria-label={ariaLabel}
      className={cn(
        "inline-flex items-stretch gap-0.5 rounded-md border border-line bg-canvas p-0.5",
        size === "sm" ? "h-7 text-xs" : "h-8 text-sm",
        fullWidth && "flex w-full",
        className,
      )}
    >
      {items.map((item, i) => {
        const isSelected = i === selected;
        return (
          <button
            key={item.value}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role={mode === "tabs" ? "tab" : "radio"}
            aria-selected={mode === "tabs" ? isSelected : undefined}
            aria-checked={mode === "radio" ? isSelected : undefined}
            tabIndex={i === tabStop ? 0 : -1}
            disabled={item.disabled}
            title={item.title ?? (typeof item.label === "string" ? item.label : undefined)}
            onClick={() => onChange(item.value)}
            onKeyDown={(e) => onKeyDown(e, i)}
            className={cn(
              "inline-flex min-w-0 items-center justify-center gap-1.5 rounded-sm px-2 transition-colors disabled:opacity-50",
              isSelected ? "bg-selected text-fg" : "text-muted hover:text-fg",
              fullWidth && "flex-1",
            )}
          >
            {item.icon && <span className="inline-flex size-3.5 shrink-0 [&>svg]:size-full">{item.icon}</span>}
            <span className="truncate">{item.label}</span>
          </button>
        );
      })}
    </div>
  );
}
