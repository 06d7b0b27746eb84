// The "Logs and recordings" section of the Terminal settings page.
import { useEffect, useState } from "react";
import { Field, Input, Toggle } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { useServiceEnabled } from "../../shell/store/services";
import { Setting, SettingChoice, SettingsSection, useSettingsRecord } from "../../shell/view/settings/common";
import { LOGGING_SERVICE, sessionLoggingOf, type SessionLoggingSettings } from "../model/settings";
import { logCommands } from "../store/commands";

const AUTO_CHOICES = [
  { value: "off", label: "Off" },
  { value: "all", label: "All sessions" },
  { value: "selected", label: "Selected hosts" },
] as const;

export function LoggingSettingsSection() {
  const on = useServiceEnabled(LOGGING_SERVICE);
  const [settings, update] = useSettingsRecord();
  const [defaultDir, setDefaultDir] = useState("");
  useEffect(() => {
    if (on && isDesktop()) logCommands.defaultDir().then(setDefaultDir, () => {});
  }, [on]);
  if (!on) return null;
  const l = sessionLoggingOf(settings);
  const write = (patch: Partial<SessionLoggingSettings>) =>
    update({ sessionLogging: { ...((settings.sessionLogging as object | undefined) ?? {}), ...patch } });
  return (
    <SettingsSection id="settings-logging" title="Logs and recordings" description="Session logs, recordings and the audit log of AI actions">
      <Setting id="auto-log">
        <Field label="Log sessions automatically" hint={l.autoLog === "selected" ? "Choose the hosts in each host's settings" : undefined}>
          <SettingChoice name="Log sessions automatically" items={AUTO_CHOICES} value={l.autoLog} onChange={(v) => write({ autoLog: v as SessionLoggingSettings["autoLog"] })} />
        </Field>
        {l.autoLog !== "off" && (
          <Toggle label="Record them too" description="Also save a recording you can replay" checked={l.autoRecord} onChange={(v) => write({ autoRecord: v })} />
        )}
      </Setting>
      <Setting id="log-timestamps">
        <Toggle label="Timestamps" description="Start each line of a text log with the time" checked={l.timestamps} onChange={(v) => write({ timestamps: v })} />
      </Setting>
      <Setting id="audit-ai">
        <Toggle label="Audit log of AI actions" description="A monthly file of the commands the AI proposes and runs" checked={l.auditAi} onChange={(v) => write({ auditAi: v })} />
      </Setting>
      <Setting id="log-folder">
        <Field label="Folder" htmlFor="settings-log-folder" hint="Leave blank for the default folder">
          <Input id="settings-log-folder" value={l.folder} placeholder={defaultDir} onChange={(e) => write({ folder: e.currentTarget.value })} />
        </Field>
      </Setting>
    </SettingsSection>
  );
}
