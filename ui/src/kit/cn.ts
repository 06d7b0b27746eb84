import { twMerge } from "tailwind-merge";

export type ClassValue = string | number | bigint | boolean | null | undefined | ClassValue[] | Record<string, unknown>;

function collect(value: ClassValue, out: string[]): void {
  if (!value) return;
  if (value === true) return;
  if (typeof value === "string" || typeof value === "number" || typeof value === "bigint") {
    out.push(String(value));
  } else if (Array.isArray(value)) {
    for (const v of value) collect(v, out);
  } else {
    for (const [name, on] of Object.entries(value)) if (on && name) out.push(name);
  }
}

// Joins class values and lets the later of two conflicting utilities win.
export function cn(...values: ClassValue[]): string {
  const out: string[] = [];
  for (const v of values) collect(v, out);
  return twMerge(out.join(" "));
}
