import type { Tone } from "../../../kit/ui";

export interface StatusDotProps {
  tone: Tone;
  label: string;
  pulse: boolean;
}
