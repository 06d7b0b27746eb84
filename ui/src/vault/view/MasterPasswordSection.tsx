// The master-password section (vault window's security view and the settings page): status,
// the set-up, change and remove forms, locking now and automatically.
import { useEffect, useId, useState, type FormEvent } from "react";
import { Button, Field, SecretInput, Select } from "../../kit/ui";
import { pageVault } from "../store/pageVault";
import { NoKeyringError, type VaultState } from "../store/credentialVault";
import { checkNewPassword, MIN_MASTER_PASSWORD } from "../model/strength";
import { protectionText, REMOVE_MASTER_TEXT, REMOVED_MASTER_TEXT, vaultStatusLabel } from "../model/wording";
import { NoticeLine, StrengthMeter, type NoticeTone } from "./widgets";
import { cloudDialogs } from "../../sync/store/cloudWindows";

// The vault's state for React, redrawn on every notification.
export function useVaultState(): VaultState {
  const v = pageVault();
  const [, redraw] = useState(0);
  useEffect(() => v.subscribe(() => redraw((n) => n + 1)), [v]);
  return v.getVaultState();
}

// Redraws on every change of the vault's contents (state notifications included).
export function useVaultChanges(): number {
  const v = pageVault();
  const [n, redraw] = useState(0);
  useEffect(() => v.subscribeChanges(() => redraw((x) => x + 1)), [v]);
  return n;
}

export const AUTO_LOCK_CHOICES = [0, 5, 15, 30, 60, 240] as const;

export function autoLockLabel(n: number): string {
  if (n === 0) return "Never";
  if (n < 60) return "After " + n + " minutes idle";
  return "After " + n / 60 + (n === 60 ? " hour" : " hours") + " idle";
}

let shortWarningDismissed = false;

type Form = "none" | "setup" | "change" | "remove";
type Notice = { tone: NoticeTone; text: string } | null;

export function MasterPasswordSection() {
  const state = useVaultState();
  const v = pageVault();
  const [form, setForm] = useState<Form>("none");
  const [notice, setNotice] = useState<Notice>(null);
  const [dismissed, setDismissed] = useState(shortWarningDismissed);
  const [autoLock, setAutoLock] = useState(v.getAutoLockMinutes());
  const encrypted = state.mode === "encrypted";
  const done = (n: Notice) => {
    setNotice(n);
    setForm("none");
  };

  return (
    <div className="flex flex-col gap-3" data-setting-id="master-password" data-vault-section="master-password">
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-medium text-fg">Master password</h3>
        <span className="text-xs text-muted" data-vault-status="">
          {vaultStatusLabel(state)}
        </span>
      </div>
      <p className="text-xs text-subtle">{protectionText(state)}</p>
      {v.isMasterPasswordShort() && !dismissed && (
        <NoticeLine
          tone="warning"
          action={
            <>
              <Button size="sm" variant="ghost" onClick={() => setForm("change")}>
                Change
              </Button>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  shortWarningDismissed = true;
                  setDismissed(true);
                }}
              >
                Dismiss
              </Button>
            </>
          }
        >
          {"Your master password is shorter than " +
            MIN_MASTER_PASSWORD +
            " characters. It still works, but a longer one (a few random words) is much harder to guess."}
        </NoticeLine>
      )}
      {notice && <NoticeLine tone={notice.tone}>{notice.text}</NoticeLine>}
      {form === "setup" && <SetupForm onDone={done} />}
      {form === "change" && <ChangeForm onDone={done} />}
      {form === "remove" && <RemoveForm onDone={done} />}
      {form === "none" && (
        <div className="flex flex-wrap gap-2">
          {encrypted ? (
            <>
              {state.isUnlocked && (
                <Button
                  size="sm"
                  onClick={() => {
                    v.lockVault();
                    setNotice({ tone: "success", text: "Vault locked. Decrypted credentials were cleared from memory." });
                  }}
                >
                  Lock now
                </Button>
              )}
              <Button size="sm" onClick={() => (setNotice(null), setForm("change"))}>
                Change password
              </Button>
              <Button size="sm" variant="ghost" onClick={() => (setNotice(null), setForm("remove"))}>
                Remove master password
              </Button>
            </>
          ) : (
            <Button size="sm" variant="primary" disabled={!state.isUnlocked} onClick={() => (setNotice(null), setForm("setup"))}>
              Set master password
            </Button>
          )}
        </div>
      )}
      {encrypted && (
        <Field label="Lock automatically" hint="Locks the vault after this long without keyboard or mouse input in the app">
          <div data-setting-id="vault-auto-lock">
            <Select
              size="sm"
              aria-label="Lock automatically"
              value={String(AUTO_LOCK_CHOICES.includes(autoLock as never) ? autoLock : 0)}
              onChange={(e) => {
                const n = Number(e.target.value);
                v.setAutoLockMinutes(n);
                setAutoLock(v.getAutoLockMinutes());
              }}
            >
              {AUTO_LOCK_CHOICES.map((n) => (
                <option key={n} value={n}>
                  {autoLockLabel(n)}
                </option>
              ))}
            </Select>
          </div>
        </Field>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <p className="text-xs text-subtle">New computer? Sign in with your email to get your hosts, settings and vault back and keep them in sync.</p>
        <Button size="sm" variant="ghost" onClick={() => cloudDialogs.getState().show("cloudRestore")}>
          Sign in to restore and sync
        </Button>
      </div>
    </div>
  );
}

function PasswordField({ label, value, onChange, hint, invalid, autoFocus }: { label: string; value: string; onChange: (s: string) => void; hint?: string; invalid?: boolean; autoFocus?: boolean }) {
  const id = useId();
  return (
    <Field label={label} htmlFor={id} hint={hint}>
      <SecretInput revealLabel="password" id={id} value={value} invalid={invalid} autoFocus={autoFocus} onChange={(e) => onChange(e.target.value)} aria-label={label} />
    </Field>
  );
}

function FormActions({ busy, busyText, label, variant, onCancel }: { busy: boolean; busyText: string; label: string; variant: "primary" | "danger"; onCancel: () => void }) {
  return (
    <div className="flex gap-2">
      <Button type="submit" size="sm" variant={variant} loading={busy}>
        {busy ? busyText : label}
      </Button>
      <Button size="sm" variant="ghost" onClick={onCancel}>
        Cancel
      </Button>
    </div>
  );
}

function useBusy(): [boolean, (run: () => Promise<void>) => (e: FormEvent) => void] {
  const [busy, setBusy] = useState(false);
  return [
    busy,
    (run) => (e) => {
      e.preventDefault();
      if (busy) return;
      setBusy(true);
      void run().finally(() => setBusy(false));
    },
  ];
}

export function SetupForm({ onDone }: { onDone: (n: Notice) => void }) {
  const [pw, setPw] = useState("");
  const [again, setAgain] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, submit] = useBusy();
  const onSubmit = submit(async () => {
    const check = checkNewPassword(pw, again);
    if (check) return setError(check);
    setError(null);
    if (await pageVault().setupMasterPassword(pw))
      onDone({ tone: "success", text: "Master password set. Saved credentials and API keys are now encrypted with AES-256-GCM." });
    else setError("Couldn’t set the master password. Try again.");
  });
  return (
    <form className="flex flex-col gap-3" onSubmit={onSubmit} data-vault-form="setup">
      <PasswordField label="Master password" value={pw} onChange={setPw} hint={"At least " + MIN_MASTER_PASSWORD + " characters"} autoFocus />
      <PasswordField label="Confirm password" value={again} onChange={setAgain} invalid={again !== "" && again !== pw} />
      <StrengthMeter password={pw} />
      <NoticeLine tone="warning">
        The master password is stored nowhere. Nobody can open the vault without it, and it can’t be recovered.
      </NoticeLine>
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <FormActions busy={busy} busyText="Encrypting…" label="Set master password" variant="primary" onCancel={() => onDone(null)} />
    </form>
  );
}

function ChangeForm({ onDone }: { onDone: (n: Notice) => void }) {
  const [current, setCurrent] = useState("");
  const [pw, setPw] = useState("");
  const [again, setAgain] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, submit] = useBusy();
  const onSubmit = submit(async () => {
    const check = checkNewPassword(pw, again);
    if (check) return setError(check);
    setError(null);
    if (await pageVault().changeMasterPassword(current, pw)) onDone({ tone: "success", text: "Master password changed." });
    else setError("The current master password is incorrect.");
  });
  return (
    <form className="flex flex-col gap-3" onSubmit={onSubmit} data-vault-form="change">
      <PasswordField label="Current password" value={current} onChange={setCurrent} autoFocus />
      <PasswordField label="New password" value={pw} onChange={setPw} hint={"At least " + MIN_MASTER_PASSWORD + " characters"} />
      <PasswordField label="Confirm new password" value={again} onChange={setAgain} invalid={again !== "" && again !== pw} />
      <StrengthMeter password={pw} />
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <FormActions busy={busy} busyText="Updating…" label="Change password" variant="primary" onCancel={() => onDone(null)} />
    </form>
  );
}

function RemoveForm({ onDone }: { onDone: (n: Notice) => void }) {
  const [current, setCurrent] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, submit] = useBusy();
  const onSubmit = submit(async () => {
    try {
      if (await pageVault().disableMasterPassword(current)) onDone({ tone: "success", text: REMOVED_MASTER_TEXT });
      else setError("Incorrect master password.");
    } catch (e) {
      setError(e instanceof NoKeyringError ? e.message : String(e));
    }
  });
  return (
    <form className="flex flex-col gap-3" onSubmit={onSubmit} data-vault-form="remove">
      <p className="text-xs text-subtle">{REMOVE_MASTER_TEXT}</p>
      <PasswordField label="Current password" value={current} onChange={setCurrent} autoFocus />
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <FormActions busy={busy} busyText="Decrypting…" label="Remove master password" variant="danger" onCancel={() => onDone(null)} />
    </form>
  );
}
