// The Overview and Devices pages of "Cloud sync and backup".
import { useId, useState, type FormEvent } from "react";
import { Button, Field, SecretInput, Toggle } from "../../kit/ui";
import { setServiceEnabled, useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { lostAccessText } from "../model/backupPayload";
import {
  acknowledgeKit,
  cloudSettings,
  currentKit,
  forgetHere,
  refreshStatus,
  updateCloudSettings,
  updatePasswordWrap,
  useCloudBackup,
} from "../store/cloudBackupService";
import { updateSyncSettings, useDeviceSync } from "../store/deviceSyncService";
import { AddBackupOffer, JoinedDevices, NeedsRekeyNotice, StaleLinkNotice, SyncOffer } from "./AccountLinkBlocks";
import { EmergencyKitPanel } from "./EmergencyKitPanel";
import { errorOf } from "./cloudForms";
import { ConflictsPanel, DevicesPanel, PairWithCodePanel, StopSyncingPanel, WhatToSyncPanel } from "./SyncPanels";


// Set up here: a backup with keys on this computer, sync with a space it belongs to.
export function useBackupSetUp(): boolean {
  const status = useCloudBackup((s) => s.status);
  return status !== "not-set-up";
}

export function useSyncsHere(): boolean {
  const status = useDeviceSync((s) => s.status);
  return status === "paired" || status === "locked";
}

export function SyncErrorLine() {
  const error = useDeviceSync((s) => s.error);
  return error ? (
    <p role="alert" className="text-sm text-danger" data-sync-error="">
      {error}
    </p>
  ) : null;
}

function Section({ title, children, name }: { title: string; children: React.ReactNode; name: string }) {
  return (
    <section className="flex flex-col gap-2" data-cloud-section={name}>
      <h3 className="text-sm font-medium">{title}</h3>
      {children}
    </section>
  );
}

const KIT_NOTICE = {
  email: "Your Emergency Kit has a new email address. Save the new kit and replace the old one.",
  "secret-key":
    "Your Emergency Kit has a new Secret Key. Restoring on a new computer now needs your master password and this Secret Key (or your recovery phrase), so a copy of the server’s data can’t be opened by guessing your password. Save the new kit and replace the old one.",
};

function KitNotice() {
  const notice = useCloudBackup((s) => s.kitNotice);
  const kit = notice ? currentKit() : null;
  if (!notice || !kit) return null;
  const saved = () => {
    acknowledgeKit();
    refreshStatus();
  };
  return (
    <div className="flex flex-col gap-2" data-kit-notice={notice.reason}>
      <p className="text-sm text-warning">{KIT_NOTICE[notice.reason]}</p>
      <EmergencyKitPanel kit={{ email: kit.email, secretKey: kit.secretKey ?? "", server: cloudSettings().mailboxUrl }} />
      <div>
        <Button size="sm" variant="primary" onClick={saved}>
          I’ve saved my Emergency Kit
        </Button>
      </div>
    </div>
  );
}

// Signed out of the backup here: the keys were replaced elsewhere, or the backup was deleted.
function LostAccess({ onSignIn }: { onSignIn?: () => void }) {
  const lost = useCloudBackup((s) => s.lostAccess);
  const unfinished = useCloudBackup((s) => s.setupUnfinished);
  if (!lost) return null;
  const forget = async () => {
    await forgetHere();
    refreshStatus();
  };
  return (
    <div className="flex flex-col gap-2" data-lost-access={lost}>
      <p className="text-sm text-danger">{lostAccessText(lost, unfinished)}</p>
      <div className="flex gap-2">
        {lost === "replaced" && onSignIn ? (
          <Button size="sm" variant="primary" onClick={() => void forget().then(onSignIn)}>
            Sign in again
          </Button>
        ) : null}
        <Button size="sm" onClick={() => void forget()}>
          Set up again
        </Button>
      </div>
    </div>
  );
}

function StaleWrap() {
  const stale = useCloudBackup((s) => s.passwordStale);
  const missing = useCloudBackup((s) => s.secretKeyMissing);
  const busy = useCloudBackup((s) => s.busy);
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const id = useId();
  if (!stale) return null;
  const update = (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    updatePasswordWrap(password).then(
      () => setPassword(""),
      (err) => setError(errorOf(err)),
    );
  };
  return (
    <form className="flex flex-col gap-2" onSubmit={update} data-password-wrap={missing ? "secret-key" : "password"}>
      <p className="text-sm text-warning">
        {missing
          ? "This computer doesn’t have the Secret Key of this backup. Enter the master password to lock the backup with a new Secret Key; you then save the new Emergency Kit."
          : "The master password changed since the backup was locked with it. Until you enter it here, restoring needs the old password or the recovery phrase."}
      </p>
      <Field label="Master password" htmlFor={id} error={error ?? undefined}>
        <SecretInput id={id} revealLabel="Show password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
      </Field>
      <div>
        <Button type="submit" size="sm" variant="primary" loading={busy} disabled={!password}>
          Update
        </Button>
      </div>
    </form>
  );
}

function Included({ backup, sync }: { backup: boolean; sync: boolean }) {
  return (
    <Section title="What is included" name="included">
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        <dt className="text-muted">Backed up</dt>
        <dd>{backup ? "Hosts and groups, snippets, settings, workspaces, local projects and the whole vault (passwords, SSH keys, API keys)." : "Nothing yet: there is no cloud backup."}</dd>
        <dt className="text-muted">Kept in sync</dt>
        <dd>{sync ? "Hosts and groups, snippets, chosen settings and the vault, between your devices. Choose what under Devices." : "Nothing yet: sync is off on this computer."}</dd>
        <dt className="text-muted">Stays here</dt>
        <dd>Open sessions, terminal history, window sizes and fonts. Your master password is never stored or sent.</dd>
      </dl>
    </Section>
  );
}

const autoOf = (v: unknown) => !(v && typeof v === "object" && (v as { auto?: unknown }).auto === false);

function Automatic({ backup, sync }: { backup: boolean; sync: boolean }) {
  const backupAuto = useTerminalStore((s) => autoOf(s.settings.cloudBackup));
  const syncAuto = useTerminalStore((s) => autoOf(s.settings.deviceSync));
  if (!backup && !sync) return null;
  return (
    <Section title="Automatic" name="automatic">
      {backup ? (
        <Toggle
          checked={backupAuto}
          onChange={(on) => updateCloudSettings({ auto: on ? undefined : false })}
          label="Back up automatically"
          description="About two minutes after changes, and checked daily, while the vault is unlocked"
        />
      ) : null}
      {sync ? (
        <Toggle
          checked={syncAuto}
          onChange={(on) => updateSyncSettings({ auto: on ? undefined : false })}
          label="Sync automatically"
          description="After changes, every few minutes and when Quenvel comes to the front"
        />
      ) : null}
    </Section>
  );
}

export function OverviewTab({ onSignIn }: { onSignIn?: () => void }) {
  const backup = useBackupSetUp();
  const sync = useSyncsHere();
  return (
    <div className="flex flex-col gap-4" data-cloud-tab="overview">
      <KitNotice />
      <LostAccess onSignIn={onSignIn} />
      <NeedsRekeyNotice both={backup && sync} />
      <StaleLinkNotice />
      <StaleWrap />
      <JoinedDevices />
      <SyncOffer backup={backup} sync={sync} />
      <AddBackupOffer backup={backup} sync={sync} />
      <ConflictsPanel />
      <Included backup={backup} sync={sync} />
      <Automatic backup={backup} sync={sync} />
    </div>
  );
}

export function DevicesTab() {
  const on = useServiceEnabled("device-sync");
  const sync = useSyncsHere();
  const backup = useBackupSetUp();
  const guest = useDeviceSync((s) => s.pairing?.role === "guest");
  const errorLine = <SyncErrorLine />;
  if (sync && !guest) {
    return (
      <div className="flex flex-col gap-3" data-cloud-tab="devices">
        {errorLine}
        <DevicesPanel />
        <WhatToSyncPanel />
        <StopSyncingPanel />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3" data-cloud-tab="devices">
      {errorLine}
      {on ? (
        <PairWithCodePanel allowStart={!backup} />
      ) : (
        <div className="flex flex-col gap-2">
          <p className="text-sm font-medium">This computer doesn’t sync yet</p>
          <p className="text-xs text-subtle">
            {backup
              ? "Turn on sync on the Overview page to keep your computers the same, or pair this computer with a code from a device that already syncs"
              : "Set up with your email on the Overview page, or pair this computer with a code from a device that already syncs"}
          </p>
          <div>
            <Button variant="primary" onClick={() => setServiceEnabled("device-sync", true)}>
              Pair with a code
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}
