// "Cloud sync and backup": the status line and the Devices page of device sync.
import { useEffect } from "react";
import { Button, Dialog, SegmentedControl } from "../../kit/ui";
import { setServiceEnabled, useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { relativeTime } from "../model/deviceSyncModel";
import { cloudDialogs } from "../store/cloudWindows";
import { startDeviceSyncBackground } from "../store/deviceSyncBackground";
import { clearErrors, refreshStatus, syncNow, useDeviceSync } from "../store/deviceSyncService";
import { refreshStatus as refreshBackupStatus, startCloudBackupBackground, useCloudBackup } from "../store/cloudBackupService";
import { ConflictsPanel, DevicesPanel, PairWithCodePanel, StopSyncingPanel, WhatToSyncPanel } from "./SyncPanels";
import { BackupSection } from "./BackupSetupFlow";
import { TeamsWindows } from "./TeamsModal";
import { CloudRestoreModal } from "./CloudRestoreModal";

function StatusLine() {
  const s = useDeviceSync();
  const syncs = s.status === "paired" || s.status === "locked";
  if (!syncs) return null;
  const line = s.syncing
    ? "Syncing…"
    : s.status === "locked"
      ? "Waiting for the vault to be unlocked."
      : (s.lastSummary ? s.lastSummary + ". " : "") + "Last sync " + relativeTime(s.lastSyncAt, Date.now()) + ".";
  return (
    <div className="flex items-center gap-2" data-sync-status={s.status}>
      <p className="min-w-0 flex-1 text-sm" data-sync-line="">
        {line}
      </p>
      <Button size="sm" loading={s.syncing} disabled={s.status !== "paired"} onClick={() => void syncNow()}>
        Sync now
      </Button>
    </div>
  );
}

function DevicesPage() {
  const on = useServiceEnabled("device-sync");
  const status = useDeviceSync((s) => s.status);
  const error = useDeviceSync((s) => s.error);
  const guest = useDeviceSync((s) => s.pairing?.role === "guest");
  const errorLine = error ? (
    <p role="alert" className="text-sm text-danger" data-sync-error="">
      {error}
    </p>
  ) : null;
  if (status === "locked") {
    return (
      <div className="flex flex-col gap-2" data-sync-locked="">
        <p className="text-sm">The backup and sync keys are kept in the vault. Nothing is backed up or synced while it is locked.</p>
        <div>
          <Button variant="primary" onClick={() => useTerminalStore.getState().setVaultModalOpen(true)}>
            Unlock
          </Button>
        </div>
      </div>
    );
  }
  if (status === "paired" && !guest) {
    return (
      <div className="flex flex-col gap-3">
        {errorLine}
        <DevicesPanel />
        <ConflictsPanel />
        <WhatToSyncPanel />
        <StopSyncingPanel />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      {errorLine}
      {on ? (
        <PairWithCodePanel allowStart />
      ) : (
        <div className="flex flex-col gap-2">
          <p className="text-sm font-medium">This computer doesn’t sync yet</p>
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

export function CloudSyncModal() {
  const open = cloudDialogs((s) => s.open);
  const backupOn = useServiceEnabled("cloud-backup");
  const tab = cloudDialogs((s) => s.tab);
  useEffect(() => {
    if (!open) return;
    refreshStatus();
    refreshBackupStatus();
  }, [open]);
  const close = () => {
    clearErrors();
    useCloudBackup.setState({ error: null });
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
          <Button onClick={() => cloudDialogs.getState().show("cloudRestore")}>Sign in to restore and sync</Button>
          <Button variant="primary" onClick={close}>
            Done
          </Button>
        </>
      }
      panelAttributes={{ "data-cloud-sync": "" }}
    >
      <div className="flex flex-col gap-3">
        <StatusLine />
        {backupOn ? <BackupSection /> : null}
        <SegmentedControl size="sm" aria-label="Pages" value={tab} onChange={() => {}} items={[{ value: "devices", label: "Devices" }]} />
        <DevicesPage />
      </div>
    </Dialog>
  );
}

// Mounted once by the root frame: the windows and the background schedules.
export function CloudWindows() {
  useEffect(() => startDeviceSyncBackground(), []);
  useEffect(() => startCloudBackupBackground(), []);
  return (
    <>
      <CloudSyncModal />
      <CloudRestoreModal />
      <TeamsWindows />
    </>
  );
}
