// The credential widgets of the vault's views and the key dialogs: the notice line, the strength
// meter, copy to clipboard and the labelled value (the secret input is the kit's).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Eye, EyeOff, Copy, Check } from "lucide-react";
import { Button, IconButton, cn } from "../../kit/ui";
import { estimatePasswordStrength } from "../model/strength";
import { copyToClipboard } from "../../shell/store/clipboard";

export { CLIPBOARD_CLEAR_MS, copyToClipboard } from "../../shell/store/clipboard";

export const COPIED_MS = 1_500;
export const STRENGTH_TIP = "Tip: a passphrase of four or five random words is easy to remember and hard to guess.";

export type NoticeTone = "error" | "success" | "warning";

export function NoticeLine({ tone, children, action }: { tone: NoticeTone; children: ReactNode; action?: ReactNode }) {
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      data-notice={tone}
      className={cn(
        "flex items-center gap-2 rounded-md border px-2.5 py-1.5 text-xs",
        tone === "error" && "border-danger/40 text-danger",
        tone === "success" && "border-success/40 text-success",
        tone === "warning" && "border-warning/40 text-warning",
      )}
    >
      <span className="min-w-0 flex-1">{children}</span>
      {action}
    </div>
  );
}

const BAR = { weak: "bg-danger", ok: "bg-warning", strong: "bg-success" } as const;

export function StrengthMeter({ password }: { password: string }) {
  if (!password) return null;
  const s = estimatePasswordStrength(password);
  return (
    <div className="flex flex-col gap-1" role="group" aria-label="Password strength" data-strength={s.level}>
      <div className="flex items-center gap-2">
        <div className="flex flex-1 gap-1">
          {[1, 2, 3].map((i) => (
            <span key={i} className={cn("h-1 flex-1 rounded-full", i <= s.score ? BAR[s.level] : "bg-line")} />
          ))}
        </div>
        <span className="text-xs text-muted">{s.label}</span>
      </div>
      {s.level !== "strong" && <p className="text-xs text-subtle">{STRENGTH_TIP}</p>}
    </div>
  );
}

export function CopyButton({ value, label, secret = false }: { value: string; label: string; secret?: boolean }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = () =>
    void copyToClipboard(value, secret).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  return (
    <Button size="sm" variant="ghost" icon={copied ? <Check /> : <Copy />} aria-label={"Copy " + label} onClick={copy}>
      {copied ? "Copied" : null}
    </Button>
  );
}

export function maskFor(value: string, block: boolean): string {
  const n = Array.from(value).length;
  const [lo, hi] = block ? [12, 48] : [8, 24];
  return "•".repeat(Math.min(hi, Math.max(lo, n)));
}

export function LabelledValue({
  label,
  value,
  secret = false,
  block = false,
  mono = false,
  aside,
}: {
  label: string;
  value: string;
  secret?: boolean;
  block?: boolean;
  mono?: boolean;
  aside?: ReactNode;
}) {
  const [shown, setShown] = useState(false);
  const lower = label.toLowerCase();
  const text = secret && !shown ? maskFor(value, block) : value;
  return (
    <div className="flex flex-col gap-1" data-vault-value={label}>
      <div className="flex items-center gap-1">
        <span className="text-xs font-medium text-muted">{label}</span>
        <span className="ml-auto flex items-center gap-1">
          {secret && (
            <IconButton
              size="sm"
              label={(shown ? "Hide " : "Show ") + lower}
              icon={shown ? <EyeOff /> : <Eye />}
              onClick={() => setShown((s) => !s)}
            />
          )}
          <CopyButton value={value} label={lower} secret={secret} />
        </span>
      </div>
      <div
        data-value=""
        className={cn(
          "rounded-md bg-canvas px-2 py-1.5 text-xs break-all select-text",
          (mono || block) && "font-mono",
          block && "whitespace-pre-wrap",
        )}
      >
        {text}
      </div>
      {aside}
    </div>
  );
}
