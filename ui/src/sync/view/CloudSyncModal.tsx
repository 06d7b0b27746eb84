// "Cloud sync and backup": the status line, setting up, and the pages of backup, sync and the account.
import { useEffect } from "react";
import { Button, Dialog, SegmentedControl } from "../../kit/ui";
import { setServiceEnabled, useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { cloudDialogs, type CloudTab } from "../store/cloudWindows";
import { dormantServices, useCloudStatus, watchCloudClock } from "../store/cloudStatusSummary";
import { startDeviceSyncBackground } from "../store/deviceSyncBackground";
import { startAgentBridgeBackground } from "../store/bridgeService";
import { clearErrors, refreshStatus, syncNow, useDeviceSync } from "../store/deviceSyncService";
import { backupNow, refreshStatus as refreshBackupStatus, startCloudBackupBackground, useCloudBackup } from "../store/cloudBackupService";
import { useAccountLink } from "../store/accountService";
import { PairWithCodePanel } from "./SyncPanels";
import { BackupSetupFlow, SetupConfirmation } from "./BackupSetupFlow";
import { CloudStatusIcon } from "./CloudStatusIcon";
import { DevicesTab, OverviewTab, SyncErrorLine, useBackupSetUp, useSyncsHere } from "./CloudOverviewTab";
import { AccountTab, BackupsTab } from "./CloudAccountTab";
import { TeamsWindows } from "./TeamsModal";
import { CloudRestoreModal } from "./CloudRestoreModal";

// The status line: the cloud status summary, with the buttons that act on it now.
function StatusLine() {
  const status = useCloudStatus();
  useEffect(() => watchCloudClock(), []);
  const syncs = useSyncsHere();
  const syncing = useDeviceSync((s) => s.syncing);
  const paired = useDeviceSync((s) => s.status === "paired");
  const backupReady = useCloudBackup((s) => s.status === "ready" && !s.lostAccess);
  const backingUp = useCloudBackup((s) => s.busy);
  return (
    <div className="flex items-center gap-2" data-cloud-status={status.kind}>
      <CloudStatusIcon status={status} />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium" data-cloud-headline="">
          {status.headline}
        </p>
        {status.detail ? (
          <p className="text-xs text-subtle" data-sync-line="">
            {status.detail}
          </p>
        ) : null}
      </div>
      {syncs ? (
        <Button size="sm" loading={syncing} disabled={!paired} onClick={() => void syncNow()}>
          Sync now
        </Button>
      ) : null}
      {backupReady ? (
        <Button size="sm" loading={backingUp} onClick={() => void backupNow({ force: true })}>
          Back up now
        </Button>
      ) : null}
    </div>
  );
}

const DORMANT_WHAT = (backup: boolean, sync: boolean) => (backup && sync ? "cloud backup and sync" : backup ? "cloud backup" : "sync");

function DormantNotice({ backup, sync }: { backup: boolean; sync: boolean }) {
  const on = () => {
    if (backup) setServiceEnabled("cloud-backup", true);
    if (sync) setServiceEnabled("device-sync", true);
  };
  return (
    <div className="flex flex-col gap-2" data-cloud-dormant="">
      <p className="text-sm">
        {"This computer was set up for " + DORMANT_WHAT(backup, sync) + ", but it is switched off in Services. Its keys are still in the vault."}
      </p>
      <div>
        <Button variant="primary" onClick={on}>
          Switch it on again
        </Button>
      </div>
    </div>
  );
}

// Nothing set up here yet: the e-mail set-up, or pairing with a code instead.
const signInToRestore = () => cloudDialogs.getState().show("cloudRestore");

function Welcome() {
  const syncOn = useServiceEnabled("device-sync");
  const backup = useBackupSetUp();
  const removed = useDeviceSync((s) => s.removed);
  const signedOut = useAccountLink((s) => s.signedOut);
  // A pairing started here carries on on the Devices page once this computer syncs.
  useEffect(() => {
    if (syncOn) cloudDialogs.setState({ tab: "devices" });
  }, [syncOn]);
  return (
    <div className="flex flex-col gap-4" data-cloud-welcome="">
      {removed || signedOut ? (
        <p className="text-sm text-warning">
          This computer was removed from your account on another device, so it no longer syncs or backs up. Everything on it stays. To use the account here again, sign in
          to restore and sync.
        </p>
      ) : null}
      <p className="text-sm">
        One account, found by your email, keeps an encrypted backup of your whole setup and keeps your computers the same. Everything is encrypted on this computer before it
        is sent; the server can’t read it.
      </p>
      <div className="flex items-center gap-2 text-sm">
        <span>Already set up on another computer?</span>
        <Button size="sm" onClick={signInToRestore}>
          Sign in to restore and sync
        </Button>
      </div>
      <BackupSetupFlow welcome />
      {syncOn ? (
        <>
          <SyncErrorLine />
          <PairWithCodePanel allowStart={!backup} />
        </>
      ) : (
        <div className="flex flex-col gap-2">
          <p className="text-xs text-subtle">No email? Devices can also sync by pairing with a code. There is no backup then.</p>
          <div>
            <Button onClick={() => setServiceEnabled("device-sync", true)}>Pair with a code instead</Button>
          </div>
        </div>
      )}
    </div>
  );
}

function Unlock() {
  return (
    <div className="flex flex-col gap-2" data-sync-locked="">
      <p className="text-sm">The backup and sync keys are kept in the vault. Nothing is backed up or synced while it is locked.</p>
      <div>
        <Button variant="primary" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "unlock")}>
          Unlock
        </Button>
      </div>
    </div>
  );
}

function NoMasterPassword() {
  return (
    <div className="flex flex-col gap-2" data-backup-paused="">
      <p className="text-sm">Backups are paused: the vault no longer has a master password. Set one to continue (the backup is locked with it).</p>
      <div>
        <Button variant="primary" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "security")}>
          Set master password
        </Button>
      </div>
    </div>
  );
}

const TABS: { value: CloudTab; label: string }[] = [
  { value: "overview", label: "Overview" },
  { value: "devices", label: "Devices" },
  { value: "backups", label: "Backups" },
  { value: "account", label: "Account" },
];

function Tabs() {
  const tab = cloudDialogs((s) => s.tab);
  return (
    <div className="flex flex-col gap-3">
      <SetupConfirmation />
      <SegmentedControl size="sm" aria-label="Pages" value={tab} onChange={(t) => cloudDialogs.setState({ tab: t })} items={TABS} />
      {tab === "overview" ? (
        <OverviewTab onSignIn={signInToRestore} />
      ) : tab === "devices" ? (
        <DevicesTab />
      ) : tab === "backups" ? (
        <BackupsTab onRestore={signInToRestore} />
      ) : (
        <AccountTab />
      )}
    </div>
  );
}

// The first that applies: new keys chosen or unfinished, adding a backup, a switched-off service,
// nothing set up, a locked vault, a vault without master password, else the pages.
function Body() {
  const backupOn = useServiceEnabled("cloud-backup");
  const syncOn = useServiceEnabled("device-sync");
  const unfinished = useCloudBackup((s) => s.setupUnfinished);
  const backupStatus = useCloudBackup((s) => s.status);
  const syncStatus = useDeviceSync((s) => s.status);
  const backup = useBackupSetUp();
  const syncs = useSyncsHere();
  const flow = cloudDialogs((s) => s.flow);
  // New keys chosen or not finished while a backup is set up; a first set-up carries on in the welcome.
  if (backup && (unfinished || flow === "rekey")) return <BackupSetupFlow mode="rekey" />;
  if (flow === "setup") return <BackupSetupFlow />;
  const { backupDormant, syncDormant } = dormantServices(backupOn, syncOn);
  if (backupDormant || syncDormant) return <DormantNotice backup={backupDormant} sync={syncDormant} />;
  if (!backup && !syncs) return <Welcome />;
  if (backupStatus === "locked" || syncStatus === "locked") return <Unlock />;
  if (backupStatus === "no-master-password") return <NoMasterPassword />;
  return <Tabs />;
}

export function CloudSyncModal() {
  const open = cloudDialogs((s) => s.open);
  useEffect(() => {
    if (!open) return;
    refreshStatus();
    refreshBackupStatus();
  }, [open]);
  const close = () => {
    clearErrors();
    useCloudBackup.setState({ error: null });
    useAccountLink.setState({ error: null });
    cloudDialogs.getState().hide();
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      title="Cloud sync and backup"
      description="End-to-end encrypted: the server stores only what it can’t read"
      size="lg"
      footer={
        <>
          <Button onClick={signInToRestore}>Sign in to restore and sync</Button>
          <Button variant="primary" onClick={close}>
            Done
          </Button>
        </>
      }
      panelAttributes={{ "data-cloud-sync": "" }}
    >
      <div className="flex flex-col gap-4">
        <StatusLine />
        <Body />
      </div>
    </Dialog>
  );
}

// Mounted once by the root frame: the windows and the background schedules.
export function CloudWindows() {
  useEffect(() => startDeviceSyncBackground(), []);
  useEffect(() => startCloudBackupBackground(), []);
  useEffect(() => startAgentBridgeBackground(), []);
  return (
    <>
      <CloudSyncModal />
      <CloudRestoreModal />
      <TeamsWindows />
    </>
  );
}
