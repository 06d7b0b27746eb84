// The small pieces the cloud window's forms share: the e-mail and code checks, the error line and
// the backup's mailbox field.
import { useState } from "react";
import { Button, Field, Input } from "../../kit/ui";
import { mailboxProblem, MAILBOX_NEEDED_HINT } from "../model/mailboxClient";

export const EMAIL = /^\S+@\S+\.\S+$/;
export const SIX_DIGITS = /^\d{6}$/;
// A code may be typed with spaces between its digits.
export const digitsOf = (code: string) => code.replace(/\s/g, "");
export const errorOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const ErrorLine = ({ text }: { text?: string | null }) =>
  text ? (
    <p role="alert" className="text-sm text-danger" data-backup-error="">
      {text}
    </p>
  ) : null;

// The backup's mailbox address. With an address to fall back on (device sync's or the build's) it
// waits under "Backup server"; without one it is shown and needed, and says so.
export function BackupMailboxField({ id, value, onChange, fallback }: { id: string; value: string; onChange: (v: string) => void; fallback: string }) {
  const [open, setOpen] = useState(false);
  const [left, setLeft] = useState(false);
  const problem = mailboxProblem(value, fallback);
  if (fallback && !open && !value)
    return (
      <div>
        <Button type="button" variant="ghost" size="sm" aria-expanded={false} onClick={() => setOpen(true)}>
          Backup server
        </Button>
      </div>
    );
  // A blank required field is not scolded before the user has been in it.
  const shown = problem && (left || value.trim() !== "") ? problem : null;
  return (
    <Field
      label="Mailbox address"
      htmlFor={id}
      hint={fallback ? "Leave empty for the Quenvel mailbox (or the one you set for device sync). It only ever stores encrypted data" : MAILBOX_NEEDED_HINT}
    >
      <Input
        id={id}
        value={value}
        required={!fallback}
        aria-invalid={shown ? true : undefined}
        placeholder={fallback || "https://"}
        onChange={(e) => onChange(e.target.value)}
        onBlur={() => setLeft(true)}
        data-backup-mailbox=""
      />
      {shown && (
        <p className="text-xs text-danger" data-mailbox-problem="">
          {shown}
        </p>
      )}
    </Field>
  );
}
