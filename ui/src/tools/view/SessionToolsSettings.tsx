// Settings → Terminal → Session tools: the command-pack switches, as in the panel's chooser.
import { SettingsSection, Setting } from "../../shell/view/settings/common";
import { useTerminalStore } from "../../terminal/store";
import { PackSwitches } from "./PackSwitches";

export function SessionToolsSection() {
  const activeId = useTerminalStore((s) => s.activeSessionId);
  return (
    <SettingsSection title="Session tools" description="Command packs shown under Tools in each terminal's side panel">
      <Setting id="tool-packs">
        <PackSwitches sessionId={activeId} />
      </Setting>
    </SettingsSection>
  );
}
