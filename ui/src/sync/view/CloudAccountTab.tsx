// The Backups and Account pages of "Cloud sync and backup": the versions on the server, the
// e-mail, the Emergency Kit, new keys, and turning the backup off or deleting it.
import { useId, useState, type FormEvent, type ReactNode } from "react";
import { Button, Field, Input } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { pageVault } from "../../vault/store/pageVault";
import { sizeText } from "../model/format";
import {
  backupNow,
  changeEmail,
  checkBackup,
  cloudSettings,
  currentKit,
  deleteWithCode,
  makeNewPhrase,
  makeNewSecretKey,
  refreshStatus,
  requestCode,
  saveNewPhrase,
  turnOff,
  useCloudBackup,
  type CloudBackupSecrets,
} from "../store/cloudBackupService";
import { timeAgo } from "../store/cloudStatusSummary";
import { cloudDialogs } from "../store/cloudWindows";
import { KitCheck, kitOfSecrets } from "./BackupSetupFlow";
import { useBackupSetUp, useSyncsHere } from "./CloudOverviewTab";
import { digitsOf, EMAIL, ErrorLine, errorOf, SIX_DIGITS } from "./cloudForms";
import { EmergencyKitPanel } from "./EmergencyKitPanel";
import { MailboxField } from "./SyncPanels";


function Block({ title, text, children, name }: { title: string; text?: string; children?: ReactNode; name: string }) {
  return (
    <section className="flex flex-col gap-2" data-cloud-section={name}>
      <div>
        <h3 className="text-sm font-medium">{title}</h3>
        {text ? <p className="text-xs text-subtle">{text}</p> : null}
      </div>
      {children}
    </section>
  );
}

// Runs one piece of work at a time and keeps its failure for the block that started it.
function useWork() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    work()
      .catch((e) => setError(errorOf(e)))
      .finally(() => {
        setBusy(false);
        refreshStatus();
      });
  };
  return { busy, error, run };
}

const localTime = (t: number) => new Date(t).toLocaleString();

export function BackupsTab({ onRestore }: { onRestore?: () => void }) {
  const backup = useBackupSetUp();
  const versions = useCloudBackup((s) => s.versions);
  const lastCheckAt = useCloudBackup((s) => s.lastCheckAt);
  const { busy, error, run } = useWork();
  if (!backup)
    return (
      <div data-cloud-tab="backups">
        <Block name="versions" title="No cloud backup yet" text="Set up with your email on the Overview page. The latest backup and the three before it are kept." />
      </div>
    );
  const asked = lastCheckAt ? "The server was last asked " + timeAgo(lastCheckAt, Date.now()) + ". " : "";
  return (
    <div className="flex flex-col gap-3" data-cloud-tab="backups">
      <Block name="versions" title="Version history" text="The latest backup and the three before it. Restoring adds what is missing here, or replaces what is here">
        <div>
          <Button size="sm" loading={busy} onClick={() => run(checkBackup)}>
            Check the server
          </Button>
        </div>
        {versions.length ? (
          <ul className="flex flex-col gap-1">
            {versions.map((v, i) => (
              <li key={v.version} className="flex items-center gap-2 text-sm" data-backup-version={v.version}>
                <span className="flex-1">
                  {localTime(v.createdAt)}
                  {i === 0 ? <span className="ml-2 text-xs text-success">Latest</span> : null}
                </span>
                <span className="text-xs text-muted">{sizeText(v.size)}</span>
                {onRestore ? (
                  <Button size="sm" onClick={onRestore}>
                    Restore…
                  </Button>
                ) : null}
              </li>
            ))}
          </ul>
        ) : (
          <p className="text-sm text-muted">None yet.</p>
        )}
        <ErrorLine text={error} />
        <p className="text-xs text-subtle">{asked}Restoring asks for a code sent to your email and your master password with your Secret Key, even on this computer.</p>
      </Block>
    </div>
  );
}

function EmailBlock({ email, mailboxUrl }: { email?: string; mailboxUrl?: string }) {
  const [editing, setEditing] = useState(false);
  const [next, setNext] = useState("");
  const [sent, setSent] = useState(false);
  const [code, setCode] = useState("");
  const { busy, error, run } = useWork();
  const ids = { email: useId(), code: useId() };
  const cancel = () => {
    setEditing(false);
    setSent(false);
    setNext("");
    setCode("");
  };
  const send = (e: FormEvent) => {
    e.preventDefault();
    run(async () => {
      await requestCode(next, "setup", mailboxUrl);
      setSent(true);
    });
  };
  const move = (e: FormEvent) => {
    e.preventDefault();
    run(async () => {
      await changeEmail(next, digitsOf(code));
      cancel();
    });
  };
  return (
    <Block name="email" title="Email" text={email}>
      {!editing ? (
        <div>
          <Button size="sm" onClick={() => setEditing(true)}>
            Change
          </Button>
        </div>
      ) : !sent ? (
        <form className="flex flex-col gap-2" onSubmit={send}>
          <Field label="New email" htmlFor={ids.email}>
            <Input id={ids.email} type="email" value={next} onChange={(e) => setNext(e.target.value)} autoComplete="email" />
          </Field>
          <ErrorLine text={error} />
          <div className="flex gap-2">
            <Button type="submit" size="sm" variant="primary" loading={busy} disabled={!EMAIL.test(next.trim())}>
              Send code
            </Button>
            <Button type="button" size="sm" onClick={cancel}>
              Cancel
            </Button>
          </div>
        </form>
      ) : (
        <form className="flex flex-col gap-2" onSubmit={move}>
          <p className="text-sm">Code sent to {next.trim()}</p>
          <Field label="Code" htmlFor={ids.code}>
            <Input id={ids.code} value={code} maxLength={7} placeholder="123456" inputMode="numeric" autoComplete="one-time-code" onChange={(e) => setCode(e.target.value)} />
          </Field>
          <p className="text-xs text-subtle">The backup moves to the new address with the same recovery phrase; the old address’s copy is deleted.</p>
          <ErrorLine text={error} />
          <div className="flex gap-2">
            <Button type="submit" size="sm" variant="primary" loading={busy} disabled={!SIX_DIGITS.test(digitsOf(code))}>
              Move backup
            </Button>
            <Button type="button" size="sm" onClick={cancel}>
              Cancel
            </Button>
          </div>
        </form>
      )}
    </Block>
  );
}

function KitBlock() {
  const missing = useCloudBackup((s) => s.secretKeyMissing);
  const [shown, setShown] = useState(false);
  const { busy, error, run } = useWork();
  const kit = shown ? currentKit() : null;
  const newSecretKey = () =>
    run(async () => {
      const ok = await dialogs.confirm({
        title: "Make a new Secret Key?",
        message:
          "Use this if someone else may have seen your Emergency Kit. The old Secret Key stops opening the backup once the new one is uploaded, so save the new kit straight away. Your master password and recovery phrase stay the same.",
        confirmText: "Make a new Secret Key",
      });
      if (ok) await makeNewSecretKey();
    });
  return (
    <Block name="kit" title="Emergency Kit" text="Your email and Secret Key: with your master password they sign a new computer in">
      {!shown ? (
        <div>
          <Button size="sm" onClick={() => setShown(true)}>
            Show
          </Button>
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          {missing || !kit?.secretKey ? (
            <div className="flex flex-col gap-2">
              <p className="text-sm">This backup was set up before Secret Keys. The next backup adds one; your Emergency Kit is shown then.</p>
              <div>
                <Button size="sm" loading={busy} onClick={() => run(() => backupNow({ force: true }))}>
                  Back up now
                </Button>
              </div>
            </div>
          ) : (
            <EmergencyKitPanel kit={{ email: kit.email, secretKey: kit.secretKey, server: cloudSettings().mailboxUrl }} />
          )}
          <ErrorLine text={error} />
          <div className="flex gap-2">
            {!missing && kit?.secretKey ? (
              <Button size="sm" loading={busy} onClick={newSecretKey}>
                Make a new Secret Key
              </Button>
            ) : null}
            <Button size="sm" onClick={() => setShown(false)}>
              Hide
            </Button>
          </div>
        </div>
      )}
    </Block>
  );
}

function PhraseBlock() {
  const [made, setMade] = useState<{ phrase: string; secrets: CloudBackupSecrets } | null>(null);
  const { busy, error, run } = useWork();
  const start = () =>
    run(async () => {
      if (pageVault().isLocked()) throw new Error("Unlock the vault first.");
      setMade(await makeNewPhrase());
    });
  const use = () =>
    run(async () => {
      if (!made) return;
      await saveNewPhrase(made.secrets);
      setMade(null);
    });
  return (
    <Block name="phrase" title="Recovery phrase" text="Opens the backup without the master password or Secret Key. It was shown once, in the Emergency Kit made when you set up">
      {made ? (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-warning">The old phrase stops working once the next backup is uploaded.</p>
          <KitCheck phrase={made.phrase} kit={kitOfSecrets(made.secrets, made.phrase)} action="Use the new phrase" onConfirm={use} busy={busy} />
        </div>
      ) : (
        <div>
          <Button size="sm" loading={busy} onClick={start}>
            Make a new one
          </Button>
        </div>
      )}
      <ErrorLine text={error} />
    </Block>
  );
}

function TurnOffBlock({ email, syncs }: { email?: string; syncs: boolean }) {
  const [deleting, setDeleting] = useState<"no" | "asking" | "sent">("no");
  const [code, setCode] = useState("");
  const { busy, error, run } = useWork();
  const id = useId();
  const off = () =>
    run(async () => {
      const ok = await dialogs.confirm({
        title: "Turn off cloud backup on this computer?",
        message:
          "This computer stops backing up and forgets the backup keys, the Secret Key included. The cloud copy stays and can still be restored with your email and your master password and Secret Key, or your recovery phrase. Make sure your Emergency Kit is saved. To remove the cloud copy too, delete it first." +
          (syncs ? " Sync stays on; stop it under Devices." : ""),
        confirmText: "Turn off",
        isDestructive: true,
      });
      if (ok) await turnOff();
    });
  const cancel = () => {
    setDeleting("no");
    setCode("");
  };
  const send = () =>
    run(async () => {
      await requestCode(email ?? "", "delete", useCloudBackup.getState().mailboxUrl);
      setDeleting("sent");
    });
  const remove = (e: FormEvent) => {
    e.preventDefault();
    run(() => deleteWithCode(digitsOf(code)));
  };
  return (
    <Block name="turn-off" title="Turn off or delete">
      <div>
        <Button size="sm" loading={busy && deleting === "no"} onClick={off}>
          Turn off backup on this computer
        </Button>
      </div>
      {deleting === "no" ? (
        <div>
          <Button size="sm" variant="danger" onClick={() => setDeleting("asking")}>
            Delete cloud backup
          </Button>
        </div>
      ) : (
        <form className="flex flex-col gap-2" onSubmit={remove} data-delete-backup={deleting}>
          <p className="text-sm">
            Deletes every kept version from the server and stops backing up on this computer. Your data here stays. To confirm, we email a code to {email}.
          </p>
          {deleting === "asking" ? (
            <div>
              <Button type="button" size="sm" loading={busy} onClick={send}>
                Send code
              </Button>
            </div>
          ) : (
            <Field label="Code" htmlFor={id}>
              <Input id={id} value={code} maxLength={7} placeholder="123456" inputMode="numeric" autoComplete="one-time-code" onChange={(e) => setCode(e.target.value)} />
            </Field>
          )}
          <div className="flex gap-2">
            {deleting === "sent" ? (
              <Button type="submit" size="sm" variant="danger" loading={busy} disabled={!SIX_DIGITS.test(digitsOf(code))}>
                Delete cloud backup
              </Button>
            ) : null}
            <Button type="button" size="sm" onClick={cancel}>
              Cancel
            </Button>
          </div>
        </form>
      )}
      <ErrorLine text={error} />
    </Block>
  );
}

export function AccountTab() {
  const backup = useBackupSetUp();
  const syncs = useSyncsHere();
  const email = useCloudBackup((s) => s.email);
  const mailboxUrl = useCloudBackup((s) => s.mailboxUrl);
  if (!backup)
    return (
      <div className="flex flex-col gap-3" data-cloud-tab="account">
        <Block
          name="no-account"
          title="No email account on this computer"
          text="Set up with your email on the Overview page to get a backup, an Emergency Kit and sign-in for your other computers."
        />
        {syncs ? (
          <Block name="server" title="Server">
            <MailboxField locked />
          </Block>
        ) : null}
      </div>
    );
  return (
    <div className="flex flex-col gap-4" data-cloud-tab="account">
      <EmailBlock email={email} mailboxUrl={mailboxUrl} />
      <KitBlock />
      <PhraseBlock />
      <Block
        name="rekey"
        title="Replace account keys"
        text="After removing a computer that was signed in, or if your Emergency Kit and master password may both be known to someone: new backup keys, a new Emergency Kit and a new sign-in key for sync"
      >
        <div>
          <Button size="sm" onClick={() => cloudDialogs.setState({ flow: "rekey" })}>
            Replace…
          </Button>
        </div>
      </Block>
      <TurnOffBlock email={email} syncs={syncs} />
      {mailboxUrl ? <p className="text-xs text-subtle">Stored on {mailboxUrl}</p> : null}
    </div>
  );
}
