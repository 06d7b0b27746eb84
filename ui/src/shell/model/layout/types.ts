// The tones a status dot shows; the kit's dot takes the same names.
export type StatusTone = "neutral" | "success" | "warning" | "danger";

export interface StatusDotProps {
  tone: StatusTone;
  label: string;
  pulse: boolean;
}
