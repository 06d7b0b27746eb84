// Setting up cloud backup with an e-mail, or replacing the account keys: the master password when
// the vault has none, the code, the Emergency Kit with its two-word check, and the confirmation of
// the first backup.
import { useEffect, useId, useMemo, useState, type FormEvent, type KeyboardEvent } from "react";
import { Button, Field, Input, SecretInput, Toggle } from "../../kit/ui";
import { setServiceEnabled } from "../../shell/store/services";
import { pageVault } from "../../vault/store/pageVault";
import { useVaultState } from "../../vault/view/MasterPasswordSection";
import {
  backupNow,
  cloudSettings,
  defaultBackupMailbox,
  discardPendingSetup,
  dismissConfirmation,
  finishSetup,
  loadPendingSetup,
  phraseCheckPositions,
  phraseWordMatches,
  requestCode,
  updateCloudSettings,
  useCloudBackup,
  verifySetup,
  type CloudBackupSecrets,
  type PendingSetup,
} from "../store/cloudBackupService";
import { sizeText, type EmergencyKit } from "../model/format";
import { defaultDeviceName, syncsHere, useDeviceSync } from "../store/deviceSyncService";
import { prepareLinkForSetup, turnOnSync } from "../store/accountService";
import { cloudDialogs, type SetupFlowMode } from "../store/cloudWindows";
import { EmergencyKitPanel } from "./EmergencyKitPanel";
import { BackupMailboxField, digitsOf, EMAIL, ErrorLine, errorOf, SIX_DIGITS } from "./cloudForms";
import { mailboxProblem } from "../model/mailboxClient";

const MIN_PASSWORD = 12;

function MasterPasswordStep({ onSet }: { onSet: (password: string) => void }) {
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const a = useId();
  const b = useId();
  const short = first.length > 0 && first.length < MIN_PASSWORD;
  const differs = second.length > 0 && second !== first;
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    const ok = await pageVault().setupMasterPassword(first);
    setBusy(false);
    if (ok) onSet(first);
    else setError("Couldn’t set the master password.");
  };
  return (
    <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)} data-backup-step="master-password">
      <div>
        <p className="text-sm font-medium">First, a master password</p>
        <p className="text-xs text-subtle">Your account is locked with your vault’s master password. Setting one also encrypts the vault on this computer</p>
      </div>
      <Field label="Master password" htmlFor={a} hint="At least 12 characters" error={short ? "Too short" : undefined}>
        <SecretInput id={a} revealLabel="Show password" value={first} onChange={(e) => setFirst(e.target.value)} autoComplete="new-password" />
      </Field>
      <Field label="Repeat password" htmlFor={b} error={differs ? "The passwords don’t match" : undefined}>
        <SecretInput id={b} revealLabel="Show password" value={second} onChange={(e) => setSecond(e.target.value)} autoComplete="new-password" />
      </Field>
      <p className="text-xs text-subtle">It is never saved or sent anywhere and can’t be recovered; the recovery phrase in your Emergency Kit is the way back.</p>
      <ErrorLine text={error} />
      <div>
        <Button type="submit" variant="primary" loading={busy} disabled={first.length < MIN_PASSWORD || first !== second}>
          Set master password
        </Button>
      </div>
    </form>
  );
}

// The kit of new keys: the address only when the user set a mailbox of their own.
export const kitOfSecrets = (secrets: CloudBackupSecrets, phrase?: string): EmergencyKit => ({
  email: secrets.email,
  secretKey: secrets.secretKey ?? "",
  server: cloudSettings().mailboxUrl,
  phrase,
});

// "Saved" first, then two words of the phrase typed back.
export function KitCheck({ phrase, kit, action, onConfirm, busy }: { phrase: string; kit: EmergencyKit; action: string; onConfirm: () => void; busy?: boolean }) {
  const [saved, setSaved] = useState(false);
  const [checking, setChecking] = useState(false);
  const positions = useMemo(() => phraseCheckPositions(), [phrase]);
  const [typed, setTyped] = useState<[string, string]>(["", ""]);
  const ids = [useId(), useId()];
  const matches = positions.map((p, i) => phraseWordMatches(phrase, p, typed[i]));
  const both = typed.every((t) => t.trim() !== "");
  const ok = matches.every(Boolean);
  const enter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && ok && !busy) onConfirm();
  };
  if (!checking) {
    return (
      <div className="flex flex-col gap-3" data-kit-check="save">
        <p className="text-sm">
          To restore on a new computer you need your master password and the Secret Key below. The 24-word recovery phrase restores the backup even if you forget the
          master password. Save the whole kit now: this is the only time the phrase is shown.
        </p>
        <EmergencyKitPanel kit={kit} />
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
          I’ve saved my Emergency Kit
        </label>
        <div>
          <Button variant="primary" disabled={!saved} onClick={() => setChecking(true)}>
            Continue
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3" data-kit-check="words">
      <p className="text-sm">To check you have it, type these two words from your recovery phrase.</p>
      <div className="flex gap-3">
        {positions.map((p, i) => (
          <Field key={p} label={"Word " + p} htmlFor={ids[i]}>
            <Input
              id={ids[i]}
              value={typed[i]}
              autoComplete="off"
              onKeyDown={enter}
              onChange={(e) => setTyped((t) => (i === 0 ? [e.target.value, t[1]] : [t[0], e.target.value]))}
            />
          </Field>
        ))}
      </div>
      {both && !ok ? <ErrorLine text="That doesn’t match. Check the numbers of the words." /> : null}
      <div className="flex gap-2">
        <Button onClick={() => setChecking(false)}>Show the words again</Button>
        <Button variant="primary" disabled={!ok} loading={busy} onClick={onConfirm}>
          {action}
        </Button>
      </div>
    </div>
  );
}

type Step = "email" | "code" | "phrase";

// New keys end in the account link: started before the keys are stored when device sync is on, and
// sync turned on afterwards when this computer did not sync yet (a failure there leaves the backup
// as it is). A sync service switched on only for pairing has no space yet, so it counts as off.
async function finishWithLink(pending: PendingSetup, keepInSync: boolean): Promise<void> {
  const syncedBefore = syncsHere();
  setServiceEnabled("cloud-backup", true);
  prepareLinkForSetup();
  await finishSetup(pending);
  if (keepInSync && !syncedBefore) await turnOnSync(defaultDeviceName()).catch((e) => console.warn("Could not turn on sync after setting up:", e));
}

// In mode "rekey" the e-mail is the backup's and new keys replace the old; `welcome` offers keeping
// the computers in sync.
export function BackupSetupFlow({ mode = "setup", welcome = false }: { mode?: SetupFlowMode; welcome?: boolean }) {
  const rekey = mode === "rekey";
  const backupEmail = useCloudBackup((s) => s.email);
  const vaultState = useVaultState();
  const [password, setPassword] = useState("");
  // A set-up left pending resumes at the kit.
  const [stored] = useState<PendingSetup | null>(() => (pageVault().isLocked() ? null : loadPendingSetup()));
  const [pending, setPending] = useState<PendingSetup | null>(stored);
  const resumed = stored !== null && pending === stored;
  const [step, setStep] = useState<Step>(pending ? "phrase" : "email");
  const [typedEmail, setEmail] = useState("");
  const email = rekey ? (backupEmail ?? "") : typedEmail;
  const [keepInSync, setKeepInSync] = useState(true);
  const [mailbox, setMailbox] = useState(() => cloudSettings().mailboxUrl ?? "");
  const [code, setCode] = useState("");
  const [message, setMessage] = useState("");
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const ids = { email: useId(), mailbox: useId(), code: useId(), password: useId() };

  useEffect(() => setError(null), [step]);
  const run = async (work: () => Promise<void>) => {
    setWorking(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorOf(e));
    } finally {
      setWorking(false);
      setProgress(null);
    }
  };

  if (vaultState.mode !== "encrypted" && step !== "phrase") return <MasterPasswordStep onSet={setPassword} />;

  if (step === "email") {
    const placeholder = defaultBackupMailbox();
    const send = (e: FormEvent) => {
      e.preventDefault();
      void run(async () => {
        if (!rekey) updateCloudSettings({ mailboxUrl: mailbox.trim() || undefined });
        setMessage(await requestCode(email, "setup"));
        setStep("code");
      });
    };
    return (
      <form className="flex flex-col gap-3" onSubmit={send} data-backup-step="email">
        {rekey ? (
          <div>
            <p className="text-sm font-medium">Replace the account keys</p>
            <p className="text-xs text-subtle">
              Makes a new backup key, Secret Key and recovery phrase, and a new sign-in key for sync. A computer you removed can then open nothing of yours, not even the
              backup. Your other computers keep syncing but sign in again to back up. We email a code to check it is you
            </p>
          </div>
        ) : (
          <div>
            <p className="text-sm font-medium">Set up with your email</p>
            <p className="text-xs text-subtle">
              Your email finds your account. Signing in on another computer needs a code sent to this email, and your master password with the Secret Key from your
              Emergency Kit (or the recovery phrase). Nobody else can read what is stored
            </p>
          </div>
        )}
        <Field label="Email" htmlFor={ids.email} hint="Only used to send you codes. The server stores a keyed hash of it, not the address">
          <Input id={ids.email} type="email" value={email} readOnly={rekey} onChange={(e) => setEmail(e.target.value)} autoComplete="email" />
        </Field>
        {welcome ? (
          <Toggle
            checked={keepInSync}
            onChange={setKeepInSync}
            label="Keep my computers in sync"
            description="Hosts, snippets, settings and the vault stay the same on every computer you sign in on with this email"
          />
        ) : null}
        {rekey ? null : <BackupMailboxField id={ids.mailbox} value={mailbox} onChange={setMailbox} fallback={placeholder} />}
        <ErrorLine text={error} />
        <div>
          <Button type="submit" variant="primary" loading={working} disabled={!EMAIL.test(email.trim()) || (!rekey && mailboxProblem(mailbox, placeholder) !== null)}>
            Send code
          </Button>
        </div>
      </form>
    );
  }

  if (step === "code") {
    const digits = digitsOf(code);
    const verify = (e: FormEvent) => {
      e.preventDefault();
      void run(async () => {
        const p = await verifySetup(email, digits, password, (d) => setProgress(Math.round(d * 100)), undefined, welcome ? keepInSync : undefined);
        setPending(p);
        setStep("phrase");
      });
    };
    return (
      <form className="flex flex-col gap-3" onSubmit={verify} data-backup-step="code">
        <div>
          <p className="text-sm font-medium">Check your email</p>
          <p className="text-xs text-subtle">Enter the 6-digit code sent to {email}. It expires in 10 minutes</p>
        </div>
        {message ? <p className="text-xs text-subtle">{message} Check the spam folder too.</p> : null}
        <Field label="Code" htmlFor={ids.code}>
          <Input id={ids.code} value={code} maxLength={7} placeholder="123456" inputMode="numeric" autoComplete="one-time-code" onChange={(e) => setCode(e.target.value)} />
        </Field>
        <Field label="Master password" htmlFor={ids.password} hint="Locks the backup">
          <SecretInput id={ids.password} revealLabel="Show password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
        </Field>
        {progress !== null ? <p className="text-xs text-subtle">Deriving the key from the password… {progress}%</p> : null}
        <ErrorLine text={error} />
        <div className="flex gap-2">
          <Button type="button" onClick={() => setStep("email")}>
            {rekey ? "New code" : "Other email or new code"}
          </Button>
          <Button type="submit" variant="primary" loading={working} disabled={!SIX_DIGITS.test(digits) || !password}>
            Continue
          </Button>
        </div>
      </form>
    );
  }

  if (!pending) return null;
  const finish = () =>
    void run(async () => {
      await finishWithLink(pending, pending.keepInSync === true);
      // The chosen flow is done; the window shows its pages with the confirmation.
      cloudDialogs.setState({ flow: null });
    });
  const startAgain = () =>
    void run(async () => {
      await discardPendingSetup();
      setPending(null);
      setStep("email");
    });
  return (
    <div className="flex flex-col gap-3" data-backup-step="phrase">
      <p className="text-sm font-medium">{rekey || resumed ? "Your new Emergency Kit" : "Your Emergency Kit"}</p>
      {resumed ? (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-warning">
            This wasn’t finished last time. The server already uses these new keys, so nothing is backed up until you save this kit and finish. Starting again sends a new
            code and makes another kit instead.
          </p>
          <div>
            <Button size="sm" onClick={startAgain}>
              Start again with a new code
            </Button>
          </div>
        </div>
      ) : null}
      {pending.existingVersion > 0 && rekey ? (
        <p className="text-sm text-warning">
          The old Emergency Kit stops working when you finish. Earlier backup versions were locked with the old keys and can no longer be opened; a new backup is made now.
        </p>
      ) : pending.existingVersion > 0 ? (
        <p className="text-sm text-warning">
          A backup already exists for this email. This computer’s backups go on top of it and the earlier versions can no longer be opened. Other computers signed in to it
          stop backing up until they sign in again. If you only want this computer to join them, cancel and choose Sign in to restore and sync instead.
        </p>
      ) : null}
      <KitCheck phrase={pending.phrase} kit={kitOfSecrets(pending.secrets, pending.phrase)} action="Finish and back up" onConfirm={finish} busy={working} />
      <ErrorLine text={error} />
    </div>
  );
}

// Shown once after setting up: what the server answered when asked for the backup again.
export function SetupConfirmation() {
  const c = useCloudBackup((s) => s.confirmation);
  const email = useCloudBackup((s) => s.email);
  const syncs = useDeviceSync((s) => s.status === "paired" || s.status === "locked");
  if (!c) return null;
  const size = sizeText(c.size);
  return (
    <div className="flex flex-col gap-2 rounded border border-border p-3" data-backup-confirmation="">
      <p className="text-sm font-medium">{c.version === 1 ? "Your first backup is on the server." : "Your backup is on the server."}</p>
      <p className="text-sm">
        Quenvel uploaded it and then asked the server for it again: version {c.version}, {size}, stored at {new Date(c.createdAt).toLocaleString()} for {email}.{" "}
        {syncs
          ? "Sync is on too: on another computer choose Sign in to restore and sync, and it stays the same as this one."
          : "From now on it is backed up about two minutes after you change something."}
      </p>
      <div>
        <Button size="sm" onClick={dismissConfirmation}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}

// The backup's part of the window while the service is on: setting up, the confirmation, and
// backing up by hand.
export function BackupSection() {
  const status = useCloudBackup((s) => s.status);
  const unfinished = useCloudBackup((s) => s.setupUnfinished);
  const confirmation = useCloudBackup((s) => s.confirmation);
  const lostAccess = useCloudBackup((s) => s.lostAccess);
  const busy = useCloudBackup((s) => s.busy);
  const error = useCloudBackup((s) => s.error);
  if (confirmation) return <SetupConfirmation />;
  if (status === "not-set-up" || unfinished) return <BackupSetupFlow />;
  if (status !== "ready" || lostAccess) return <ErrorLine text={error} />;
  return (
    <div className="flex flex-col gap-2" data-backup-ready="">
      <div>
        <Button size="sm" loading={busy} onClick={() => void backupNow({ force: true })}>
          Back up now
        </Button>
      </div>
      <ErrorLine text={error} />
    </div>
  );
}
