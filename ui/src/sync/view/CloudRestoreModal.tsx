// "Sign in to restore and sync": the e-mail and its code, the backup opened with the master
// password and Secret Key or with the recovery phrase, then what it adds or replaces here.
import { useEffect, useId, useState, type FormEvent } from "react";
import { Button, Dialog, Field, Input, SecretInput, SegmentedControl } from "../../kit/ui";
import { sizeText } from "../model/format";
import {
  RestoreSession,
  checkPhrase,
  checkSecretKey,
  cloudSettings,
  defaultBackupMailbox,
  errorText,
  secretKeyRef,
  updateCloudSettings,
  type BackupVersion,
  type OpenedBackup,
  type SyncAuthority,
} from "../store/cloudBackupService";
import type { RestoreMode } from "../model/backupPayload";
import { cloudDialogs } from "../store/cloudWindows";
import { ErrorLine, RestorePreview, when, type ResultLine } from "./RestorePreview";
import { BackupMailboxField } from "./cloudForms";
import { mailboxProblem } from "../model/mailboxClient";

export { defaultDeviceName, planLine, restoredLine } from "./RestorePreview";

type Step = "email" | "code" | "unlock" | "preview" | "done";
type Method = "password" | "phrase";

const EMAIL = /^\S+@\S+\.\S+$/;
const BACK: Partial<Record<Step, Step>> = { code: "email", unlock: "code", preview: "unlock" };

function RestoreFlow({ onStep }: { onStep: (step: Step, back: () => void) => void }) {
  const [step, setStep] = useState<Step>("email");
  const [session, setSession] = useState<RestoreSession | null>(null);
  const [email, setEmail] = useState("");
  const [mailbox, setMailbox] = useState(() => cloudSettings().mailboxUrl ?? "");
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
  const [authority, setAuthority] = useState<SyncAuthority>(null);
  const [mode, setMode] = useState<RestoreMode>("merge");
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [result, setResult] = useState<ResultLine[]>([]);
  const ids = { email: useId(), mailbox: useId(), code: useId(), password: useId(), secretKey: useId(), phrase: useId() };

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
    const fallback = defaultBackupMailbox();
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
        <BackupMailboxField id={ids.mailbox} value={mailbox} onChange={setMailbox} fallback={fallback} />
        <ErrorLine text={error} />
        <div>
          <Button type="submit" variant="primary" loading={working} disabled={!EMAIL.test(email.trim()) || mailboxProblem(mailbox, fallback) !== null}>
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
        setAuthority(await session.syncAuthority().catch(() => null));
        setOpened(o);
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
          <p key={line.text} className={line.warning ? "text-sm text-warning" : "text-sm"} data-restore-result={line.warning ? "warning" : ""}>
            {line.text}
          </p>
        ))}
      </div>
    );
  }

  if (!opened) return null;
  return (
    <RestorePreview
      session={session}
      opened={opened}
      authority={authority}
      mode={mode}
      onMode={setMode}
      onDone={(lines) => {
        setResult(lines);
        setStep("done");
      }}
    />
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
