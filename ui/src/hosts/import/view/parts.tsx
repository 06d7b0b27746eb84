// Pieces both import dialogs show: check boxes, the key-file choice, select all or none, the
// result line and the import button's label.
import { useState, type ReactNode } from "react";
import { Badge, Button, SegmentedControl, cn } from "../../../kit/ui";
import type { KeyChoice } from "../store/importer";
import { errorText } from "../store/keyFiles";

export const KEYS_LOCKED_NOTE = "The vault is locked, so hosts keep the key file path. Unlock it to import keys.";
export const KEYS_BY_PATH_NOTE = "The key file is read each time you connect";

export function plural(n: number, one: string): string {
  return n + " " + one + (n === 1 ? "" : "s");
}

export function importButtonLabel(selected: number): string {
  return selected === 0 ? "Import" : "Import " + plural(selected, "host");
}

export function importedLine(n: number, problems: readonly string[]): string {
  return ["Imported " + plural(n, "host") + ".", ...problems].join(" ");
}

export interface ResultLine {
  text: string;
  tone: "success" | "warning" | "error";
}

// One import run at a time: busy while it works, then its result line; "done" after a run
// that did not fail.
export function useImportRun() {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ResultLine | null>(null);
  const [done, setDone] = useState(false);
  const run = async (work: () => Promise<{ imported: number; problems: string[] }>) => {
    if (busy) return;
    setBusy(true);
    setResult(null);
    try {
      const r = await work();
      setResult({ text: importedLine(r.imported, r.problems), tone: r.problems.length > 0 ? "warning" : "success" });
      setDone(true);
    } catch (e) {
      setResult({ text: "Import stopped: " + errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };
  return { busy, result, done, run };
}

export function WarningLines({ lines }: { lines: readonly string[] }) {
  return lines.map((w) => (
    <p key={w} className="text-xs text-warning">
      {w}
    </p>
  ));
}

export function ResultText({ result }: { result: ResultLine | null }) {
  if (!result) return null;
  const color = result.tone === "success" ? "text-success" : result.tone === "warning" ? "text-warning" : "text-danger";
  return (
    <p role={result.tone === "error" ? "alert" : "status"} data-import-result={result.tone} className={cn("text-sm", color)}>
      {result.text}
    </p>
  );
}

export function Check({ checked, disabled, onChange, label, children }: { checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; label: string; children?: ReactNode }) {
  return (
    <label className={cn("flex items-center gap-2 text-sm", disabled && "opacity-60")}>
      <input type="checkbox" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {children ?? label}
    </label>
  );
}

export function SelectAllNone({ onAll, onNone }: { onAll: () => void; onNone: () => void }) {
  return (
    <span className="flex gap-1">
      <Button size="sm" variant="ghost" onClick={onAll}>
        Select all
      </Button>
      <Button size="sm" variant="ghost" onClick={onNone}>
        Select none
      </Button>
    </span>
  );
}

export function SavedBadge({ title }: { title?: string }) {
  return (
    <span title={title}>
      <Badge>Already saved</Badge>
    </span>
  );
}

// "Import into the vault" or "Keep the file path"; while the vault cannot take keys the path
// shows as chosen.
export function KeyFileChoice({ value, onChange, vaultUsable, locked, vaultNote }: { value: KeyChoice; onChange: (v: KeyChoice) => void; vaultUsable: boolean; locked: boolean; vaultNote: string }) {
  const shown: KeyChoice = vaultUsable ? value : "path";
  const note = locked ? KEYS_LOCKED_NOTE : shown === "vault" ? vaultNote : KEYS_BY_PATH_NOTE;
  return (
    <div className="flex flex-col gap-1">
      <span className="text-sm font-medium">Key files</span>
      <SegmentedControl
        mode="radio"
        size="sm"
        aria-label="Key files"
        value={shown}
        onChange={onChange}
        items={[
          { value: "vault", label: "Import into the vault", disabled: !vaultUsable },
          { value: "path", label: "Keep the file path" },
        ]}
      />
      <span className="text-xs text-muted">{note}</span>
    </div>
  );
}
