// The Overview's blocks of the account link: new account keys needed, keys replaced elsewhere,
// computers new on the account, and turning sync or the backup on so that computers sign in with
// the e-mail.
import { useState } from "react";
import { Button } from "../../kit/ui";
import { setServiceEnabled } from "../../shell/store/services";
import { relativeTime } from "../model/deviceSyncModel";
import { checkLinkNow, turnOnSync, useAccountLink, type TurnOnSyncResult } from "../store/accountService";
import { useCloudBackup } from "../store/cloudBackupService";
import { cloudDialogs } from "../store/cloudWindows";
import { defaultDeviceName, dismissJoined, useDeviceSync } from "../store/deviceSyncService";
import { ErrorLine, errorOf } from "./cloudForms";

function Notice({ name, text, tone, children }: { name: string; text: string; tone: "warning" | "danger" | "plain"; children?: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-2" data-account-notice={name}>
      <p className={tone === "plain" ? "text-sm" : tone === "warning" ? "text-sm text-warning" : "text-sm text-danger"}>{text}</p>
      {children ? <div className="flex gap-2">{children}</div> : null}
    </div>
  );
}

const replaceKeys = () => cloudDialogs.setState({ flow: "rekey" });

// A removed computer that signed in still holds the backup keys: only new keys lock it out.
export function NeedsRekeyNotice({ both }: { both: boolean }) {
  const state = useAccountLink((s) => s.state);
  if (!both || state !== "needs-rekey") return null;
  return (
    <Notice
      name="needs-rekey"
      tone="danger"
      text="A computer that was signed in to your account was removed. It can no longer sync, but it still holds the keys of your backup, so it could read new backups. Replace the account keys to lock it out completely. Until you do, new computers can’t sign in to sync with your email (pairing with a code still works)."
    >
      <Button size="sm" variant="primary" onClick={replaceKeys}>
        Replace account keys
      </Button>
    </Notice>
  );
}

export function StaleLinkNotice() {
  const state = useAccountLink((s) => s.state);
  const lost = useCloudBackup((s) => s.lostAccess);
  const [checking, setChecking] = useState(false);
  if (state !== "stale" || lost) return null;
  const check = () => {
    setChecking(true);
    checkLinkNow()
      .catch((e) => console.warn("Checking the account link failed:", e))
      .finally(() => setChecking(false));
  };
  return (
    <Notice name="stale" tone="warning" text="The account keys were replaced on another computer. This one still syncs; checking its backup access now.">
      <Button size="sm" loading={checking} onClick={check}>
        Check now
      </Button>
    </Notice>
  );
}

export function JoinedDevices() {
  const joined = useDeviceSync((s) => s.joined);
  if (joined.length === 0) return null;
  const now = Date.now();
  return (
    <section className="flex flex-col gap-2" data-cloud-section="joined">
      <div>
        <h3 className="text-sm font-medium">New on your account</h3>
        <p className="text-xs text-subtle">If you don’t recognise one, remove it under Devices and replace the account keys</p>
      </div>
      <ul className="flex flex-col gap-1">
        {joined.map((j) => (
          <li key={j.id} className="flex items-center gap-2 text-sm" data-joined={j.name}>
            <span className="min-w-0 flex-1">{j.name + " " + (j.signedIn ? "signed in with your email" : "was paired with a code") + ", " + relativeTime(j.at, now)}</span>
            <Button size="sm" variant="ghost" onClick={() => dismissJoined(j.id)}>
              Dismiss
            </Button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function turnOnSyncText(r: TurnOnSyncResult): string | null {
  if (r.result === "joined") return "This computer joined your " + (r.others === 1 ? "other device" : r.others + " other devices") + ".";
  if (r.result === "created") return "Sync is on. On your other computers, choose Sign in to restore and sync.";
  return null;
}

// Sync from this computer's backup: joining again after being removed, or turning it on. The
// outcome stays after the offer is gone, since then this computer syncs.
export function SyncOffer({ backup, sync }: { backup: boolean; sync: boolean }) {
  const revoked = useDeviceSync((s) => s.status === "revoked");
  const ready = useCloudBackup((s) => s.status === "ready" && !s.lostAccess);
  const linkError = useAccountLink((s) => s.error);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const start = () => {
    setBusy(true);
    setError(null);
    setDone(null);
    turnOnSync(defaultDeviceName())
      .then((r) => setDone(turnOnSyncText(r)), (e) => setError(errorOf(e)))
      .finally(() => setBusy(false));
  };
  const outcome = (
    <>
      {done ? (
        <p className="text-sm text-success" data-turn-on-sync="">
          {done}
        </p>
      ) : null}
      <ErrorLine text={error ?? (busy ? null : linkError)} />
    </>
  );
  if (revoked) {
    return (
      <Notice name="revoked" tone="warning" text="This computer was removed from sync on another device. Its data stays here.">
        {backup ? (
          <div className="flex flex-col gap-2">
            <div>
              <Button size="sm" variant="primary" loading={busy} onClick={start}>
                Join sync again
              </Button>
            </div>
            {outcome}
          </div>
        ) : null}
      </Notice>
    );
  }
  if (ready && !sync) {
    return (
      <section className="flex flex-col gap-2" data-cloud-section="turn-on-sync">
        <div>
          <h3 className="text-sm font-medium">Turn on sync for your computers</h3>
          <p className="text-xs text-subtle">
            This computer is backed up, but your computers don’t stay the same yet. With sync on, hosts, snippets, settings and the vault are the same on every computer you
            sign in on with this email. Still end-to-end encrypted
          </p>
        </div>
        <div>
          <Button size="sm" variant="primary" loading={busy} onClick={start}>
            Turn on sync
          </Button>
        </div>
        {outcome}
      </section>
    );
  }
  return done ? outcome : null;
}

export function AddBackupOffer({ backup, sync }: { backup: boolean; sync: boolean }) {
  if (!sync || backup) return null;
  const setUp = () => {
    setServiceEnabled("cloud-backup", true);
    cloudDialogs.setState({ flow: "setup" });
  };
  return (
    <section className="flex flex-col gap-2" data-cloud-section="add-backup">
      <div>
        <h3 className="text-sm font-medium">Add a backup and sign in with your email</h3>
        <p className="text-xs text-subtle">
          Your devices sync, but there is no backup: if they are all lost, so is your setup. With a backup, earlier versions are kept, and a new computer signs in with your
          email, master password and Secret Key instead of a pairing code
        </p>
      </div>
      <div>
        <Button size="sm" variant="primary" onClick={setUp}>
          Set up with your email
        </Button>
      </div>
    </section>
  );
}
