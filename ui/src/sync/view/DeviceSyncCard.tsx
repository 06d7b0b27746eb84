// The settings page's card for cloud sync: where this computer stands, and the way to the window
// (the settings close first, so the window is not under them).
import { Button } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { cloudDialogs } from "../store/cloudWindows";
import { useDeviceSync } from "../store/deviceSyncService";

const STATUS_TEXT = {
  unpaired: "This computer doesn’t sync yet.",
  paired: "This computer syncs with your other devices.",
  locked: "Waiting for the vault to be unlocked: the sync keys are kept in it.",
  revoked: "This device was removed from sync on another device. Its data stays here.",
} as const;

export function DeviceSyncCard({ closeSettings }: { closeSettings: () => void }) {
  const syncOn = useServiceEnabled("device-sync");
  const backupOn = useServiceEnabled("cloud-backup");
  const on = syncOn || backupOn;
  const status = useDeviceSync((s) => s.status);
  const open = () => {
    closeSettings();
    cloudDialogs.getState().show("deviceSync");
  };
  return (
    <div data-setting-id="cloud-sync" className="flex flex-col gap-2 rounded border border-line p-3">
      <p className="text-sm font-medium">Cloud sync and backup</p>
      <p className="text-xs text-muted">{on ? STATUS_TEXT[status] : "Switch on Sync between devices under Services to use it."}</p>
      <div>
        <Button size="sm" disabled={!on} onClick={open}>
          Open Cloud sync and backup
        </Button>
      </div>
    </div>
  );
}
