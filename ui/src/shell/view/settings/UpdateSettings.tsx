// The Updates page: automatic checks and a check by hand with its status.
import { Button, Toggle, cn } from "../../../kit/ui";
import { endpointHost } from "../../model/updates";
import { updateStore, useUpdateStore, type UpdateState } from "../../store/updateStore";
import { Setting, SettingsSection, useSettingsRecord } from "./common";

function statusText(s: Pick<UpdateState, "phase" | "currentVersion" | "availableVersion" | "error">): string {
  switch (s.phase) {
    case "checking":
      return "Checking…";
    case "up-to-date":
      return "Quenvel " + (s.currentVersion ?? "") + " is up to date";
    case "available":
    case "downloading":
    case "installing":
      return "Version " + (s.availableVersion ?? "") + " is available";
    case "error":
      return s.error ?? "";
    default:
      return "";
  }
}

export function UpdateSettingsSection() {
  const [settings, update] = useSettingsRecord();
  const phase = useUpdateStore((s) => s.phase);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const availableVersion = useUpdateStore((s) => s.availableVersion);
  const error = useUpdateStore((s) => s.error);
  const checkNow = async () => {
    await updateStore.getState().checkForUpdates(true);
    // A version found by hand is offered again even if it was put off.
    if (updateStore.getState().phase === "available") updateStore.setState({ dismissedVersion: undefined });
  };
  return (
    <SettingsSection id="settings-updates" title="Updates">
      <Setting id="auto-updates">
        <Toggle
          label="Check for updates automatically"
          description={
            "Asks " +
            endpointHost() +
            " for a newer version at launch and every six hours. Updates are signed and only install when you choose"
          }
          checked={settings.autoCheckUpdates !== false}
          onChange={(on) => update({ autoCheckUpdates: on })}
        />
      </Setting>
      <div className="flex items-center justify-between gap-3">
        <span data-testid="update-status" className={cn("text-xs", phase === "error" ? "text-danger" : "text-subtle")}>
          {statusText({ phase, currentVersion, availableVersion, error })}
        </span>
        <Button variant="secondary" size="sm" loading={phase === "checking"} onClick={() => void checkNow()}>
          Check now
        </Button>
      </div>
    </SettingsSection>
  );
}
