// The "Smart input" section of the AI settings page.
import { Kbd, Toggle } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { useShortcutKeys } from "../../shell/store/shortcuts";
import { Setting, SettingsSection, useSettingsRecord } from "../../shell/view/settings/common";
import { SMART_INPUT_SERVICE, smartInputOf, type SmartInputSettings } from "../model/settings";

export function SmartInputSettingsSection() {
  const on = useServiceEnabled(SMART_INPUT_SERVICE);
  const [settings, update] = useSettingsRecord();
  const nlKeys = useShortcutKeys("smart-input-nl") ?? ["Ctrl", "I"];
  if (!on) return null;
  const s = smartInputOf(settings);
  const write = (patch: Partial<SmartInputSettings>) => update({ smartInput: { ...((settings.smartInput as object | undefined) ?? {}), ...patch } });
  const row = (id: string, key: keyof SmartInputSettings, label: string, description: React.ReactNode) => (
    <Setting id={id}>
      <Toggle label={label} description={description} checked={s[key]} onChange={(v) => write({ [key]: v })} />
    </Setting>
  );
  return (
    <SettingsSection id="settings-smart-input" title="Smart input" description="Help while typing at a shell prompt. Full-screen programs are left alone">
      {row(
        "autocomplete",
        "autocomplete",
        "Autocomplete",
        <>
          History, paths and snippets in a popup. <Kbd>Tab</Kbd> and <Kbd>→</Kbd> accepts
        </>,
      )}
      {row(
        "next-command",
        "nextCommand",
        "Next-command suggestions",
        <>
          Grey suggestion after a command finishes, from what usually comes next. <Kbd>→</Kbd> accepts
        </>,
      )}
      {s.nextCommand &&
        row("ai-next-command", "aiNextCommand", "Ask AI when history has no suggestion", "Sends your last few commands (secrets hidden) to the Viruz model. Uses tokens")}
      {row("explain-failures", "explainFailures", "Explain failed commands", "An Explain / Suggest fix chip appears when a command fails and asks Viruz about it")}
      {row(
        "shell-integration",
        "shellIntegration",
        "Shell integration",
        "Adds exit-status markers to bash and zsh when an SSH session connects, for exact failure detection. The setup line is shown once in the terminal",
      )}
      <p className="text-xs text-muted">
        {nlKeys.map((k) => (
          <Kbd key={k} className="mr-0.5">
            {k}
          </Kbd>
        ))}{" "}
        in a terminal turns plain English into a command using the Viruz model. The command is typed for you to review and never runs by itself.
      </p>
    </SettingsSection>
  );
}
