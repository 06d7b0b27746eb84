// The vault's part of the settings page "Vault and sync": the master password and automatic
// lock under "Credentials", then the cloud sync and teams cards.
import { SettingsSection } from "../../shell/view/settings/common";
import { useTerminalStore } from "../../terminal/store";
import { DeviceSyncCard } from "../../sync/view/DeviceSyncCard";
import { TeamsCard } from "../../sync/view/TeamsCard";
import { MasterPasswordSection } from "./MasterPasswordSection";

const closeSettingsDialog = () => useTerminalStore.getState().setSettingsOpen(false);

export function vaultSettingsSections(closeSettings: () => void = closeSettingsDialog) {
  return (
    <>
      <SettingsSection id="settings-credentials" title="Credentials">
        <MasterPasswordSection />
      </SettingsSection>
      <SettingsSection id="settings-cloud-sync" title="Cloud sync and backup">
        <DeviceSyncCard closeSettings={closeSettings} />
      </SettingsSection>
      <SettingsSection id="settings-teams" title="Teams">
        <TeamsCard closeSettings={closeSettings} />
      </SettingsSection>
    </>
  );
}
