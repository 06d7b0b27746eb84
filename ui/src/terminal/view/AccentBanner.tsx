import { cn } from "../../kit/ui";

// A terminal's profile mark above it: a 2 px line in the accent colour, or a banner with its text.
export function AccentBanner({ accent, banner }: { accent?: string; banner?: string }) {
  if (!accent && !banner) return null;
  if (!banner) return <div aria-hidden="true" className="h-0.5 w-full shrink-0" style={{ background: accent }} />;
  return (
    <div
      className={cn("w-full shrink-0 truncate px-2 py-0.5 text-center text-2xs font-semibold uppercase tracking-wide", !accent && "bg-elevated text-fg")}
      style={accent ? { background: accent, color: "#ffffff" } : undefined}
    >
      {banner}
    </div>
  );
}
