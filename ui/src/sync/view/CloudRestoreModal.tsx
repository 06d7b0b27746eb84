// "Sign in to restore and sync": the e-mail and its code, the backup opened with the master
// password and Secret Key or with the recovery phrase, then what it adds or replaces here.
import { useEffect, useId, useState, type FormEvent } from "react";
import { Button, Dialog, Field, Input, SecretInput, SegmentedControl } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { countOf } from "../../state/model/backupPlan";
import { useTerminalStore } from "../../terminal/store";
import { useVaultState } from "../../vault/view/MasterPasswordSection";
import { sizeText } from "../model/format";
import {
  RestoreSession,
  applyRestore,
  checkPhrase,
  checkSecretKey,
  cloudSettings,
  defaultBackupMailbox,
  errorText,
  loadSecrets,
  previewRestore,
  secretKeyRef,
  updateCloudSettings,
  type BackupVersion,
  type OpenedBackup,
} from "../store/cloudBackupService";
import type { RestoreMode, RestorePlan } from "../model/backupPayload";
import { cloudDialogs } from "../store/cloudWindows";

type Step = "email" | "code" | "unlock" | "preview" | "done";
type Method = "password" | "phrase";

const EMAIL = /^\S+@\S+\.\S+$/;
const MIN_PASSWORD = 12;
const BACK: Partial<Record<Step, Step>> = { code: "email", unlock: "code", preview: "unlock" };

// The name this computer gets when it joins sync.
export function defaultDeviceName(userAgent: string = navigator.userAgent): string {
  if (/Mac/i.test(userAgent)) return "Mac";
  if (/Windows/i.test(userAgent)) return "Windows PC";
  if (/Linux/i.test(userAgent)) return "Linux PC";
  return "This computer";
}

const when = (ms: number) => new Date(ms).toLocaleString();

const MODE_TEXT: Record<RestoreMode, string> = {
  merge: "Adds hosts, snippets, workspaces, projects, keys and passwords that aren’t here yet. Hosts with the same address are skipped; your settings stay.",
  replace: "Hosts, snippets, settings and workspaces become the backup’s. Vault entries from the backup are added or replace the same ones; entries only here are kept.",
};

const addedLine = (c: RestorePlan["counts"]) =>
  countOf(c.snippets, "snippet") + ", " + countOf(c.vaultItems, "key or password") + " and " + countOf(c.apiKeys, "API key");

export function planLine(plan: RestorePlan): string {
  const c = plan.counts;
  if (plan.mode === "merge") {
    return "Adds " + countOf(c.hostsAdded, "host") + ", " + addedLine(c) + (c.hostsSkipped ? "; skips " + countOf(c.hostsSkipped, "host") + " already saved" : "") + ".";
  }
  return countOf(c.hostsAfter, "host") + " after restoring" + (c.hostsRemoved ? "; " + countOf(c.hostsRemoved, "host") + " only on this computer will be removed" : "") + ".";
}

export function restoredLine(plan: RestorePlan): string {
  const c = plan.counts;
  if (plan.mode === "replace") return "Restored the backup: " + countOf(c.hostsAfter, "host") + " and " + countOf(c.snippets, "snippet") + ".";
  return "Added " + countOf(c.hostsAdded, "host") + ", " + addedLine(c) + (c.hostsSkipped ? "; " + countOf(c.hostsSkipped, "host was") + " already here" : "") + ".";
}

function groupLabel(group: string): string {
  if (group === "teams") return "team keys";
  if (group === "cloud-backup") return "cloud backup keys";
  return group;
}

function summaryLines(o: OpenedBackup): string[] {
  const s = o.summary;
  const vault = [countOf(s.hostCredentials, "host credential"), countOf(s.vaultItems, "key or password"), countOf(s.apiKeys, "API key"), ...s.keyGroups.map(groupLabel)];
  return [
    countOf(s.hosts, "host") + (s.groups > 0 ? " in " + countOf(s.groups, "group") : "") + " and " + countOf(s.snippets, "snippet"),
    countOf(s.workspaces, "workspace") + ", " + countOf(s.projects, "local project") + (s.settings ? ", settings" : ""),
    "Vault: " + vault.join(", "),
  ];
}

const ErrorLine = ({ text }: { text?: string | null }) =>
  text ? (
    <p role="alert" className="text-sm text-danger" data-restore-error="">
      {text}
    </p>
  ) : null;

// The backup carries keys to keep backing up that this computer doesn't have yet.
const offersBackup = (o: OpenedBackup) => !loadSecrets() && Object.keys(o.payload.vault.sync ?? {}).some((k) => k.startsWith("cloud-backup."));

function RestoreFlow({ onStep }: { onStep: (step: Step, back: () => void) => void }) {
  const vaultState = useVaultState();
  const [step, setStep] = useState<Step>("email");
  const [session, setSession] = useState<RestoreSession | null>(null);
  const [email, setEmail] = useState("");
  const [mailbox, setMailbox] = useState(() => cloudSettings().mailboxUrl ?? "");
  const [showServer, setShowServer] = useState(false);
  const [code, setCode] = useState("");
  const [versions, setVersions] = useState<BackupVersion[]>([]);
  const [version, setVersion] = useState<number | undefined>(undefined);
  const [method, setMethod] = useState<Method>("password");
  const [password, setPassword] = useState("");
  const [secretKey, setSecretKey] = useState("");
  const [secretKeyError, setSecretKeyError] = useState<string | null>(null);
  const [phrase, setPhrase] = useState("");
  const [phraseError, setPhraseError] = useState<string | null>(null);
  const [unlocked, setUnlocked] = useState(false);
  const [opened, setOpened] = useState<OpenedBackup | null>(null);
  const [mode, setMode] = useState<RestoreMode>("merge");
  const [keepSignedIn, setKeepSignedIn] = useState(true);
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [result, setResult] = useState<string[]>([]);
  const ids = { email: useId(), mailbox: useId(), code: useId(), password: useId(), secretKey: useId(), phrase: useId(), first: useId(), second: useId() };

  useEffect(() => {
    setError(null);
    onStep(step, () => setStep((s) => BACK[s] ?? s));
  }, [step]);

  const run = async (work: () => Promise<void>) => {
    if (working) return;
    setWorking(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
      setProgress(null);
    }
  };

  if (step === "email") {
    const send = (e: FormEvent) => {
      e.preventDefault();
      void run(async () => {
        const typed = mailbox.trim();
        const s = new RestoreSession(typed || undefined);
        await s.requestCode(email);
        if (typed !== (cloudSettings().mailboxUrl ?? "")) updateCloudSettings({ mailboxUrl: typed || undefined });
        setSession(s);
        setCode("");
        setStep("code");
      });
    };
    return (
      <form className="flex flex-col gap-3" onSubmit={send} data-restore-step="email">
        <p className="text-sm">
          Get your hosts, settings and vault on this computer from your account, and keep it in sync with your other computers. You need the email you used, a code we
          send to it, and your master password with the Secret Key from your Emergency Kit, or your recovery phrase.
        </p>
        <Field label="Email" htmlFor={ids.email}>
          <Input id={ids.email} type="email" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="email" autoFocus />
        </Field>
        <div>
          <Button type="button" variant="ghost" size="sm" aria-expanded={showServer} onClick={() => setShowServer((v) => !v)}>
            Backup server
          </Button>
        </div>
        {showServer ? (
          <Field label="Mailbox address" htmlFor={ids.mailbox} hint="Leave empty for the Quenvel mailbox (or the one you set for device sync). It only ever stores encrypted data">
            <Input id={ids.mailbox} value={mailbox} placeholder={defaultBackupMailbox()} onChange={(e) => setMailbox(e.target.value)} />
          </Field>
        ) : null}
        <ErrorLine text={error} />
        <div>
          <Button type="submit" variant="primary" loading={working} disabled={!EMAIL.test(email.trim())}>
            Send code
          </Button>
        </div>
      </form>
    );
  }

  if (!session) return null;

  if (step === "code") {
    const digits = code.replace(/\s/g, "");
    const verify = (e: FormEvent) => {
      e.preventDefault();
      void run(async () => {
        const list = await session.verify(digits);
        setVersions(list);
        setVersion(session.latest?.version ?? list[0]?.version);
        setUnlocked(false);
        setOpened(null);
        setStep("unlock");
      });
    };
    return (
      <form className="flex flex-col gap-3" onSubmit={verify} data-restore-step="code">
        <Field label="Code" htmlFor={ids.code} hint={"If there is a backup for " + session.email + ", a 6-digit code was sent to it. Check the spam folder too"}>
          <Input id={ids.code} value={code} maxLength={7} placeholder="123456" inputMode="numeric" autoComplete="one-time-code" autoFocus onChange={(e) => setCode(e.target.value)} />
        </Field>
        <ErrorLine text={error} />
        <div>
          <Button type="submit" variant="primary" loading={working} disabled={!/^\d{6}$/.test(digits)}>
            Continue
          </Button>
        </div>
      </form>
    );
  }

  if (step === "unlock") {
    const format = session.keysFormat();
    const expectedId = format.v === 2 ? format.secretKeyId : "";
    // The checks of a typed Secret Key: its own form, then whether it is this backup's.
    const keyProblem = (typed: string): string | null => {
      if (typed.trim() === "") return null;
      const r = checkSecretKey(typed);
      if (!r.ok) return r.error;
      const id = secretKeyRef(r.secretKey.id);
      return id === expectedId ? null : "This Secret Key starts with " + id + ", but this backup’s starts with " + expectedId + ". It is from another Emergency Kit.";
    };
    const leaveKey = () => {
      const problem = keyProblem(secretKey);
      setSecretKeyError(problem);
      const r = checkSecretKey(secretKey);
      if (!problem && r.ok) setSecretKey(r.secretKey.text);
    };
    const leavePhrase = () => {
      const r = phrase.trim() === "" ? null : checkPhrase(phrase);
      setPhraseError(r && !r.ok ? r.error : null);
    };
    const ready = method === "phrase" ? phrase.trim() !== "" : password !== "";
    const open = (e: FormEvent) => {
      e.preventDefault();
      void run(async () => {
        if (method === "phrase") {
          const r = checkPhrase(phrase);
          if (!r.ok) {
            setPhraseError(r.error);
            return;
          }
        } else if (format.v === 2) {
          const problem = keyProblem(secretKey);
          setSecretKeyError(problem);
          if (problem) return;
        }
        if (!unlocked) {
          await session.unlock(method === "phrase" ? { phrase } : { password, secretKey, progress: (d) => setProgress(Math.round(d * 100)) });
          setUnlocked(true);
        }
        const o = await session.open(version);
        // What the account offers for sync is read now; a failure offers none.
        await session.syncAuthority().catch(() => null);
        setOpened(o);
        setKeepSignedIn(true);
        setStep("preview");
      });
    };
    const methods = [
      { value: "password" as const, label: format.v === 2 ? "Master password and Secret Key" : "Master password" },
      { value: "phrase" as const, label: "Recovery phrase" },
    ];
    return (
      <form className="flex flex-col gap-3" onSubmit={open} data-restore-step="unlock">
        <fieldset className="flex flex-col gap-1">
          <legend className="text-sm font-medium">Version</legend>
          {versions.map((v, i) => (
            <label key={v.version} className="flex items-center gap-2 text-sm">
              <input type="radio" name="restore-version" checked={version === v.version} onChange={() => setVersion(v.version)} />
              {when(v.createdAt) + (i === 0 ? " latest · " + sizeText(v.size) : "")}
            </label>
          ))}
        </fieldset>
        <div className="flex flex-col gap-1">
          <p className="text-sm font-medium">Open with</p>
          <SegmentedControl<Method>
            mode="radio"
            size="sm"
            aria-label="Open with"
            value={method}
            onChange={(m) => {
              setMethod(m);
              setUnlocked(false);
              setError(null);
            }}
            items={methods}
          />
        </div>
        {method === "phrase" ? (
          <Field label="Recovery phrase" htmlFor={ids.phrase} hint="The 24 words in your Emergency Kit. They open the backup if you forgot the master password" error={phraseError}>
            <Input
              id={ids.phrase}
              value={phrase}
              autoComplete="off"
              spellCheck={false}
              onBlur={leavePhrase}
              onChange={(e) => {
                setPhrase(e.target.value);
                setPhraseError(null);
                setUnlocked(false);
              }}
            />
          </Field>
        ) : (
          <>
            <Field label="Master password" htmlFor={ids.password} hint="The vault master password of the computer that made the latest backup">
              <SecretInput
                id={ids.password}
                revealLabel="Show password"
                value={password}
                autoComplete="current-password"
                onChange={(e) => {
                  setPassword(e.target.value);
                  setUnlocked(false);
                }}
              />
            </Field>
            {format.v === 2 ? (
              <Field label="Secret Key" htmlFor={ids.secretKey} hint={"From your Emergency Kit. This backup’s Secret Key starts with " + expectedId} error={secretKeyError}>
                <Input
                  id={ids.secretKey}
                  value={secretKey}
                  autoComplete="off"
                  spellCheck={false}
                  placeholder={expectedId + "-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX"}
                  onBlur={leaveKey}
                  onChange={(e) => {
                    setSecretKey(e.target.value);
                    setSecretKeyError(null);
                    setUnlocked(false);
                  }}
                />
              </Field>
            ) : (
              <p className="text-sm text-warning" data-restore-form1="">
                This backup was made before Secret Keys (by an early version of Quenvel), so the master password alone opens it. If you saved an Emergency Kit with a Secret
                Key for this email, this is an older copy than yours: a computer running an old version of Quenvel may have uploaded it. Update Quenvel there.
              </p>
            )}
          </>
        )}
        {progress !== null ? <p className="text-xs text-subtle">Deriving the key from the password… {progress}%</p> : null}
        <ErrorLine text={error} />
        <div>
          <Button type="submit" variant="primary" loading={working} disabled={!ready}>
            Open backup
          </Button>
        </div>
      </form>
    );
  }

  if (step === "done") {
    return (
      <div className="flex flex-col gap-1" data-restore-step="done">
        {result.map((line) => (
          <p key={line} className="text-sm" data-restore-result="">
            {line}
          </p>
        ))}
      </div>
    );
  }

  if (!opened) return null;
  const offerKeep = offersBackup(opened);
  const keep = offerKeep && keepSignedIn;
  const plan = vaultState.isUnlocked ? previewRestore(opened.payload, mode, keep) : null;
  const needsPassword = vaultState.mode !== "encrypted";
  const samePassword = needsPassword && session.openedWithPassword !== null;
  const choosePassword = needsPassword && !samePassword;
  const passwordOk = !choosePassword || (first.length >= MIN_PASSWORD && first === second);
  const apply = () =>
    void run(async () => {
      if (!vaultState.isUnlocked) throw new Error("Unlock this computer’s vault first.");
      if (mode === "replace") {
        const yes = await dialogs.confirm({
          title: "Replace with the backup?",
          message:
            "Hosts, snippets, settings and workspaces are replaced by the backup’s. Vault entries from the backup replace the ones with the same name; entries only on this computer are kept. The current hosts and settings are saved to a local backup first.",
          confirmText: "Replace",
          isDestructive: true,
        });
        if (!yes) return;
      }
      const masterPassword = choosePassword ? first : samePassword ? session.openedWithPassword! : undefined;
      const done = await applyRestore({ session, opened, mode, keepBackingUp: keep, masterPassword });
      setResult([restoredLine(done), ...(keep && loadSecrets() ? ["This computer now backs up to your account."] : [])]);
      setStep("done");
    });
  return (
    <div className="flex flex-col gap-3" data-restore-step="preview">
      <p className="text-sm font-medium">{"Backup from " + when(opened.createdAt)}</p>
      <ul className="list-disc pl-5 text-sm" data-restore-summary="">
        {summaryLines(opened).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <div className="flex flex-col gap-1">
        <p className="text-sm font-medium">Restore</p>
        <SegmentedControl<RestoreMode>
          mode="radio"
          size="sm"
          aria-label="Restore"
          value={mode}
          onChange={setMode}
          items={[
            { value: "merge", label: "Add missing" },
            { value: "replace", label: "Replace" },
          ]}
        />
        <p className="text-xs text-subtle">{MODE_TEXT[mode] + " " + "What is here now is saved to a local backup first."}</p>
      </div>
      {plan ? (
        <p className="text-sm" data-restore-plan="">
          {planLine(plan)}
        </p>
      ) : null}
      {offerKeep ? (
        <label className="flex items-start gap-2 text-sm">
          <input type="checkbox" checked={keepSignedIn} onChange={(e) => setKeepSignedIn(e.target.checked)} />
          <span>
            Keep this computer signed in
            <span className="block text-xs text-subtle">It keeps backing up to your account. Turn off to only copy the data once</span>
          </span>
        </label>
      ) : null}
      {!vaultState.isUnlocked ? (
        <div className="flex items-center gap-2">
          <p className="text-sm text-warning">This computer’s vault is locked. Unlock it to restore passwords and keys into it.</p>
          <Button size="sm" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "unlock")}>
            Unlock
          </Button>
        </div>
      ) : null}
      {samePassword ? <p className="text-sm text-subtle">This computer’s vault gets the same master password, so the restored passwords and keys stay encrypted.</p> : null}
      {choosePassword ? (
        <div className="flex flex-col gap-2">
          <p className="text-sm">Choose a master password for this computer’s vault. The restored passwords and keys are encrypted with it.</p>
          <Field label="Master password" htmlFor={ids.first} hint="At least 12 characters" error={first.length > 0 && first.length < MIN_PASSWORD ? "Too short" : undefined}>
            <SecretInput id={ids.first} revealLabel="Show password" value={first} onChange={(e) => setFirst(e.target.value)} autoComplete="new-password" />
          </Field>
          <Field label="Repeat password" htmlFor={ids.second} error={second.length > 0 && second !== first ? "The passwords don’t match" : undefined}>
            <SecretInput id={ids.second} revealLabel="Show password" value={second} onChange={(e) => setSecond(e.target.value)} autoComplete="new-password" />
          </Field>
        </div>
      ) : null}
      <ErrorLine text={error} />
      <div>
        <Button variant={mode === "replace" ? "danger" : "primary"} loading={working} disabled={!passwordOk} onClick={apply}>
          {mode === "replace" ? "Replace" : "Add missing"}
        </Button>
      </div>
    </div>
  );
}

export function CloudRestoreModal() {
  const open = cloudDialogs((s) => s.restoreOpen);
  const [round, setRound] = useState(0);
  const [step, setStep] = useState<Step>("email");
  const [back, setBack] = useState<() => void>(() => () => {});
  const close = () => {
    cloudDialogs.getState().hide("cloudRestore");
    // A new opening starts at the e-mail again.
    setRound((n) => n + 1);
    setStep("email");
  };
  const footer = (
    <>
      {BACK[step] ? <Button onClick={back}>Back</Button> : null}
      <Button variant={step === "done" ? "primary" : "secondary"} onClick={close}>
        {step === "done" ? "Done" : "Cancel"}
      </Button>
    </>
  );
  return (
    <Dialog
      open={open}
      onClose={close}
      title="Sign in to restore and sync"
      description="End-to-end encrypted: opened only on this computer"
      size="md"
      footer={footer}
      panelAttributes={{ "data-cloud-restore": "" }}
    >
      {open ? (
        <RestoreFlow
          key={round}
          onStep={(s, b) => {
            setStep(s);
            setBack(() => b);
          }}
        />
      ) : null}
    </Dialog>
  );
}
