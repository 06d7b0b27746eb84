// What happens at start and on closing a session, the completion sound, and the marks of
// background tabs and hidden panes.
import { Button, Field, Select, Toggle } from "../../../kit/ui";
import { isDesktop } from "../../../bridge/bridge";
import { playChime } from "../../../terminal/widget/chime";
import { paneIndicatorsOf, sessionCloseOf, sessionRestoreOf, withField, type PaneIndicators } from "../../model/generalSettings";
import { Setting, SettingsSection, useSettingsRecord } from "./common";
import { DefaultLocalShellField } from "./TerminalBehaviour";

export function TerminalStartCloseSection() {
  const [settings, update] = useSettingsRecord();
  return (
    <SettingsSection title="Terminal">
      <DefaultLocalShellField />
      <Setting id="session-restore">
        <Field
          label="When Quenvel starts"
          htmlFor="settings-session-restore"
          hint="Saved hosts and local folders open again in their places and reconnect; this computer only"
        >
          <Select
            id="settings-session-restore"
            value={sessionRestoreOf(settings)}
            onChange={(e) => update({ sessionRestore: e.currentTarget.value })}
          >
            <option value="reopen">Reopen your terminals</option>
            <option value="empty">Start with empty workspaces</option>
          </Select>
        </Field>
      </Setting>
      <Setting id="session-close">
        <Field
          label="When closing a session"
          htmlFor="settings-session-close"
          hint="Local projects and SSH sessions; kept ones stay in the sidebar until you end them"
        >
          <Select
            id="settings-session-close"
            value={sessionCloseOf(settings)}
            onChange={(e) => update({ sessionClose: e.currentTarget.value, localProjectClose: undefined })}
          >
            <option value="ask">Ask each time</option>
            <option value="background">Keep running in the background</option>
            <option value="end">End the session</option>
          </Select>
        </Field>
      </Setting>
      <Setting id="sound">
        <Toggle
          label="Sound on completion"
          description="Play a short chime when a task or command finishes"
          checked={Boolean(settings.soundEnabled)}
          onChange={(on) => update({ soundEnabled: on })}
          aside={
            <Button size="sm" variant="ghost" onClick={() => playChime()}>
              Test
            </Button>
          }
        />
      </Setting>
    </SettingsSection>
  );
}

export function TabsAndPanesSection() {
  const [settings, update] = useSettingsRecord();
  const shown = paneIndicatorsOf(settings);
  const write = (field: keyof PaneIndicators, on: boolean) =>
    update({ paneIndicators: withField<PaneIndicators, typeof field>(settings.paneIndicators, field, on) });
  const bellWhen = "When a terminal rings the bell while Quenvel is in the background";
  return (
    <SettingsSection
      id="settings-pane-indicators"
      title="Tabs and panes"
      description="Background tabs and hidden panes show a dot for new output and a bell when the terminal rings; both clear when you focus it"
    >
      <Setting id="server-titles">
        <Toggle
          label="Show titles set by the server"
          description="Programs can set a window title (the current folder, a running command). Shown next to the session name, never instead of it"
          checked={shown.serverTitles}
          onChange={(on) => write("serverTitles", on)}
        />
      </Setting>
      <Setting id="bell-taskbar">
        <Toggle
          label="Flash the taskbar on a bell"
          description={isDesktop() ? bellWhen : bellWhen + " (desktop app)"}
          checked={shown.bellAttention}
          onChange={(on) => write("bellAttention", on)}
        />
      </Setting>
    </SettingsSection>
  );
}
