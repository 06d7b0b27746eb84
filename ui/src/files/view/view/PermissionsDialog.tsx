// The permission bits of one entry as a grid of boxes and an octal field.
import { useState, type FormEvent } from "react";
import { Button, Dialog, Field, Input } from "../../../kit/ui";
import type { FileEntry } from "../model/entries";
import { OCTAL_ERROR, modeFromText, octalText, parseOctal, startMode } from "../model/marks";

const WHO = [
  ["Owner", 6],
  ["Group", 3],
  ["Others", 0],
] as const;
const BITS = [
  ["Read", 4],
  ["Write", 2],
  ["Execute", 1],
] as const;

export function PermissionsDialog({
  path,
  isDirectory,
  mode: given,
  close,
  apply,
}: {
  path: string;
  isDirectory: boolean;
  mode: number | null;
  close: () => void;
  apply: (mode: number) => Promise<void>;
}) {
  const [mode, setMode] = useState(() => startMode(given, isDirectory));
  const [typed, setTyped] = useState(() => octalText(startMode(given, isDirectory)));
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const valid = parseOctal(typed) !== null;

  const flip = (bit: number) => {
    const next = mode ^ bit;
    setMode(next);
    setTyped(octalText(next));
  };
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!valid || applying) return;
    setError(null);
    setApplying(true);
    try {
      await apply(mode);
      close();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
      setApplying(false);
    }
  };

  return (
    <Dialog
      open
      onClose={close}
      size="sm"
      title="Permissions"
      description={<span className="font-mono">{path}</span>}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!valid || applying} loading={applying} onClick={() => void submit()}>
            Apply
          </Button>
        </>
      }
    >
      <form onSubmit={(e) => void submit(e)} className="flex flex-col gap-3">
        <table className="text-sm">
          <thead>
            <tr>
              <th className="sr-only">Who</th>
              {BITS.map(([label]) => (
                <th key={label} className="px-2 text-left font-medium text-muted">
                  {label}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {WHO.map(([who, shift]) => (
              <tr key={who}>
                <th className="pr-3 text-left font-medium">{who}</th>
                {BITS.map(([label, bit]) => (
                  <td key={label} className="px-2 py-1">
                    <input
                      type="checkbox"
                      aria-label={`${who} ${label.toLowerCase()}`}
                      checked={(mode & (bit << shift)) !== 0}
                      onChange={() => flip(bit << shift)}
                    />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
        <Field
          label="Octal"
          htmlFor="permissions-octal"
          error={!valid ? OCTAL_ERROR : (error ?? undefined)}
          hint={valid && mode > 0o777 ? "Includes setuid, setgid or sticky bits" : undefined}
        >
          <Input
            id="permissions-octal"
            className="font-mono"
            maxLength={4}
            value={typed}
            onChange={(e) => {
              setTyped(e.target.value);
              const m = parseOctal(e.target.value);
              if (m !== null) setMode(m);
            }}
          />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

// The dialog for a listed row, starting from the mode its permission text shows.
export function RowPermissions({ row, close, apply }: { row: FileEntry; close: () => void; apply: (mode: number) => Promise<void> }) {
  return <PermissionsDialog path={row.path} isDirectory={row.isDirectory} mode={modeFromText(row.permissions)} close={close} apply={apply} />;
}
