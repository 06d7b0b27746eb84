// The "Clipboard and images" section of the Terminal settings page: what programs may do to
// the clipboard, and, while the service is on, the memory for pictures.
import { Field } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { Setting, SettingChoice, SettingsSection, useSettingsRecord } from "../../../shell/view/settings/common";
import { osc52Setting } from "../../model/osc52";
import { IMAGE_SERVICE, imageMemoryMb } from "../../widget/images";

const OSC52_CHOICES = [
  { value: "ask", label: "Ask each time" },
  { value: "allow", label: "Allow" },
  { value: "off", label: "Off" },
] as const;

const MEMORY_CHOICES = [32, 64, 128, 256].map((mb) => ({ value: String(mb), label: mb + " MB" }));

export function TerminalIoSettingsSection() {
  const [settings, update] = useSettingsRecord();
  const on = useServiceEnabled(IMAGE_SERVICE);
  const stored = typeof settings.terminalIo === "object" && settings.terminalIo !== null ? settings.terminalIo : {};
  const write = (patch: Record<string, unknown>) => update({ terminalIo: { ...stored, ...patch } });
  return (
    <SettingsSection id="settings-terminal-io" title="Clipboard and images" description="What programs in the terminal may do beyond printing text">
      <Setting id="osc52">
        <Field label="Programs copying to the clipboard" hint="tmux, vim and other programs can copy over SSH (OSC 52). They can never read your clipboard.">
          <SettingChoice
            name="Programs copying to the clipboard"
            items={OSC52_CHOICES}
            value={osc52Setting(settings.terminalIo)}
            onChange={(v) => write({ osc52: v })}
          />
        </Field>
      </Setting>
      {on && (
        <Setting id="image-memory">
          <Field label="Memory for inline images" hint="Per terminal; the oldest pictures make room for new ones">
            <SettingChoice
              name="Memory for inline images"
              items={MEMORY_CHOICES}
              value={String(imageMemoryMb(settings.terminalIo))}
              onChange={(v) => write({ imageMemoryMb: Number(v) })}
            />
          </Field>
        </Setting>
      )}
    </SettingsSection>
  );
}
