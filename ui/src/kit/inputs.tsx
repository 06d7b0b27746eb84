import {
  forwardRef,
  useId,
  type InputHTMLAttributes,
  type ReactNode,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from "react";
import { cn } from "./cn";
import { IconButton, type Size } from "./Button";
import { ChevronDown, Minus, Plus } from "./icons";

const FIELD_BASE =
  "w-full rounded-md border border-line bg-canvas text-fg placeholder:text-subtle hover:border-line-strong focus:border-ring focus:outline-none focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50";
const INVALID = "border-danger/60 hover:border-danger/60 focus:border-danger";
const CONTROL_SIZES: Record<Size, string> = { sm: "h-7 px-2 text-xs", md: "h-8 px-2.5 text-sm" };

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  size?: Size;
  mono?: boolean;
  invalid?: boolean;
  icon?: ReactNode;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { size = "md", mono, invalid, icon, className, type = "text", ...rest },
  ref,
) {
  const input = (
    <input
      ref={ref}
      type={type}
      aria-invalid={invalid ? "true" : undefined}
      className={cn(
        FIELD_BASE,
        CONTROL_SIZES[size],
        mono && "font-mono",
        invalid && INVALID,
        icon && (size === "sm" ? "pl-7" : "pl-8"),
        className,
      )}
      {...rest}
    />
  );
  if (!icon) return input;
  return (
    <div className="relative w-full">
      <span
        className={cn(
          "pointer-events-none absolute top-1/2 -translate-y-1/2 text-subtle [&>svg]:size-3.5",
          size === "sm" ? "left-2" : "left-2.5",
        )}
      >
        {icon}
      </span>
      {input}
    </div>
  );
});
Input.displayName = "Input";

export interface TextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  mono?: boolean;
  invalid?: boolean;
}

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaProps>(function Textarea(
  { mono, invalid, className, rows = 3, ...rest },
  ref,
) {
  return (
    <textarea
      ref={ref}
      rows={rows}
      aria-invalid={invalid ? "true" : undefined}
      className={cn(FIELD_BASE, "resize-y px-2.5 py-1.5 text-sm", mono && "font-mono", invalid && INVALID, className)}
      {...rest}
    />
  );
});
Textarea.displayName = "Textarea";

export interface SelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "size"> {
  size?: Size;
  mono?: boolean;
  invalid?: boolean;
}

export const Select = forwardRef<HTMLSelectElement, SelectProps>(function Select(
  { size = "md", mono, invalid, className, children, ...rest },
  ref,
) {
  return (
    <div className={cn("relative w-full", className)}>
      <select
        ref={ref}
        aria-invalid={invalid ? "true" : undefined}
        className={cn(
          FIELD_BASE,
          CONTROL_SIZES[size],
          "cursor-pointer appearance-none",
          size === "sm" ? "pr-7" : "pr-8",
          mono && "font-mono",
          invalid && INVALID,
        )}
        {...rest}
      >
        {children}
      </select>
      <ChevronDown
        aria-hidden="true"
        className={cn(
          "pointer-events-none absolute top-1/2 size-3.5 -translate-y-1/2 text-subtle",
          size === "sm" ? "right-2" : "right-2.5",
        )}
      />
    </div>
  );
});
Select.displayName = "Select";

export interface FieldProps {
  label?: ReactNode;
  htmlFor?: string;
  hint?: ReactNode;
  error?: ReactNode;
  aside?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function Field({ label, htmlFor, hint, error, aside, className, children }: FieldProps) {
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      {(label || aside) && (
        <div className="flex items-center justify-between gap-2">
          {label && (
            <label htmlFor={htmlFor} className="text-xs font-medium text-muted">
              {label}
            </label>
          )}
          {aside && <span className="ml-auto text-xs text-subtle">{aside}</span>}
        </div>
      )}
      {children}
      {error ? (
        <p className="text-xs text-danger">{error}</p>
      ) : (
        hint && <p className="text-xs text-subtle">{hint}</p>
      )}
    </div>
  );
}

export const Slider = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Slider(
  { className, ...rest },
  ref,
) {
  return <input ref={ref} type="range" className={cn("ui-range", className)} {...rest} />;
});
Slider.displayName = "Slider";

export interface ToggleProps {
  checked: boolean;
  onChange: (value: boolean) => void;
  label?: ReactNode;
  description?: ReactNode;
  aside?: ReactNode;
  disabled?: boolean;
  className?: string;
  id?: string;
}

export const Toggle = forwardRef<HTMLButtonElement, ToggleProps>(function Toggle(
  { checked, onChange, label, description, aside, disabled, className, id },
  ref,
) {
  const generated = useId();
  const switchId = id ?? `toggle-${generated.replace(/:/g, "")}`;
  const descId = description ? switchId + "-desc" : undefined;
  const labelId = label ? switchId + "-label" : undefined;
  const control = (
    <button
      ref={ref}
      id={switchId}
      type="button"
      role="switch"
      aria-checked={checked}
      aria-describedby={descId}
      aria-labelledby={labelId}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cn(
        "relative inline-flex h-4.5 w-8 shrink-0 items-center rounded-full border transition-colors disabled:cursor-not-allowed disabled:opacity-50",
        checked ? "border-accent bg-accent" : "border-line-strong bg-overlay",
        !label && className,
      )}
    >
      <span
        aria-hidden="true"
        className={cn(
          "absolute left-0.5 top-1/2 size-3 -translate-y-1/2 rounded-full transition-transform",
          checked ? "translate-x-3.5 bg-accent-fg" : "bg-muted",
        )}
      />
    </button>
  );
  if (!label) return control;
  return (
    <div className={cn("flex items-center justify-between gap-3", className)}>
      <div className="flex min-w-0 flex-col">
        <label id={labelId} htmlFor={switchId} className={cn("text-sm text-fg", !disabled && "cursor-pointer")}>
          {label}
        </label>
        {description && (
          <span id={descId} className="text-xs text-muted">
            {description}
          </span>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {aside}
        {control}
      </div>
    </div>
  );
});
Toggle.displayName = "Toggle";

export interface StepperRowProps {
  label: string;
  valueText: ReactNode;
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  onDecrement: () => void;
  onIncrement: () => void;
  decrementLabel: string;
  incrementLabel: string;
}

export function StepperRow({
  label,
  valueText,
  value,
  min,
  max,
  step,
  onChange,
  onDecrement,
  onIncrement,
  decrementLabel,
  incrementLabel,
}: StepperRowProps) {
  return (
    <Field label={label} aside={<span className="font-mono">{valueText}</span>}>
      <div className="flex items-center gap-2">
        <IconButton size="sm" icon={<Minus />} label={decrementLabel} onClick={onDecrement} />
        <Slider
          aria-label={label}
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(e) => onChange(Number(e.currentTarget.value))}
          className="flex-1"
        />
        <IconButton size="sm" icon={<Plus />} label={incrementLabel} onClick={onIncrement} />
      </div>
    </Field>
  );
}
