// The vault's part of the settings page "Vault and sync": the master password and automatic
// lock under "Credentials".
import { SettingsSection } from "../../shell/view/settings/common";
import { MasterPasswordSection } from "./MasterPasswordSection";

export function vaultSettingsSections() {
  return (
    <SettingsSection id="settings-credentials" title="Credentials">
      <MasterPasswordSection />
    </SettingsSection>
  );
}
