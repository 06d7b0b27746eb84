import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { cn } from "./cn";
import { Spinner } from "./icons";

export type Size = "sm" | "md";
export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";

const BASE =
  "inline-flex shrink-0 items-center justify-center whitespace-nowrap rounded-md font-medium select-none transition-colors disabled:pointer-events-none disabled:opacity-50";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-accent text-accent-fg hover:bg-accent-hover",
  secondary: "border border-line bg-elevated text-fg hover:border-line-strong hover:bg-overlay",
  ghost: "text-muted hover:bg-hover hover:text-fg",
  danger: "border border-danger/40 bg-danger/10 text-danger hover:bg-danger/20",
};

const SIZES: Record<Size, string> = {
  sm: "h-7 gap-1.5 px-2.5 text-xs",
  md: "h-8 gap-2 px-3 text-sm",
};

const ICON_SIZES: Record<Size, string> = { sm: "size-3.5", md: "size-4" };

export function buttonClasses(variant: ButtonVariant = "secondary", size: Size = "md"): string {
  return cn(BASE, VARIANTS[variant], SIZES[size]);
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: Size;
  icon?: ReactNode;
  iconRight?: ReactNode;
  loading?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", icon, iconRight, loading = false, disabled, className, type = "button", children, ...rest },
  ref,
) {
  const iconClass = ICON_SIZES[size];
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || loading}
      aria-busy={loading ? "true" : undefined}
      className={cn(buttonClasses(variant, size), className)}
      {...rest}
    >
      {loading ? (
        <Spinner className={cn(iconClass, "animate-spin")} aria-hidden="true" data-testid="button-spinner" />
      ) : (
        icon && <span className={cn("inline-flex shrink-0 [&>svg]:size-full", iconClass)}>{icon}</span>
      )}
      {children}
      {iconRight && <span className={cn("inline-flex shrink-0 [&>svg]:size-full", iconClass)}>{iconRight}</span>}
    </button>
  );
});
Button.displayName = "Button";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  label: string;
  icon: ReactNode;
  size?: Size;
  active?: boolean;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon, size = "md", active = false, className, type = "button", title, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      aria-label={label}
      title={title ?? label}
      aria-pressed={active}
      className={cn(
        "inline-flex shrink-0 items-center justify-center rounded-md transition-colors disabled:pointer-events-none disabled:opacity-50",
        size === "sm" ? "size-7" : "size-8",
        active ? "bg-selected text-fg" : "text-muted hover:bg-hover hover:text-fg",
        className,
      )}
      {...rest}
    >
      <span className={cn("inline-flex [&>svg]:size-full", ICON_SIZES[size])}>{icon}</span>
    </button>
  );
});
IconButton.displayName = "IconButton";
