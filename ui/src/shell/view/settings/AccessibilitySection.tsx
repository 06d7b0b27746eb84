// Screen reader mode, the minimum contrast of terminal text, reduced motion, and a pointer to
// the keyboard navigation.
import { Keyboard } from "lucide-react";
import { Button, Field, Toggle } from "../../../kit/ui";
import { settingsNav } from "../../store/settingsNav";
import { SHORTCUTS_TO_COME } from "../../model/shortcuts";
import { shortcutLabel } from "../../store/shortcuts";
import {
  CONTRAST_LEVELS,
  accessibilityOf,
  contrastLevelOf,
  withField,
  type AccessibilitySettings,
} from "../../model/generalSettings";
import { Setting, SettingChoice, SettingsSection, useSettingsRecord } from "./common";

const NAVIGATION_ACTIONS = ["focus-next-pane", "focus-sidebar", "focus-terminal"];

export function keyboardNavigationText(label: (id: string) => string | null): string {
  const combos = NAVIGATION_ACTIONS.map(label).filter((c): c is string => !!c);
  const keys = combos.length > 0 ? " (" + combos.join(", ") + " and more)" : "";
  return "Move between panes, workspaces, the sidebar and the terminal without the mouse" + keys + ". Every shortcut can be changed";
}

function systemReducesMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function AccessibilitySection() {
  const [settings, update] = useSettingsRecord();
  const a = accessibilityOf(settings);
  const write = <K extends keyof AccessibilitySettings>(key: K, value: AccessibilitySettings[K] | undefined) =>
    update({ accessibility: withField<AccessibilitySettings, K>(settings.accessibility, key, value) });
  return (
    <SettingsSection id="settings-accessibility" title="Accessibility">
      <Setting id="screen-reader">
        <Toggle
          label="Screen reader mode"
          description="Terminals keep text a screen reader can read line by line, and connection changes are announced. Uses a little more memory"
          checked={Boolean(a.screenReader)}
          onChange={(on) => write("screenReader", on)}
        />
      </Setting>
      <Setting id="minimum-contrast">
        <Field
          label="Minimum contrast"
          hint="Lightens or darkens terminal text that is hard to read on its background. 4.5:1 is the usual level for body text"
        >
          <SettingChoice
            name="Minimum contrast"
            items={CONTRAST_LEVELS.map((l) => ({ value: String(l.ratio), label: l.label }))}
            value={String(contrastLevelOf(settings))}
            onChange={(v) => write("minimumContrastRatio", v === "1" ? undefined : Number(v))}
          />
        </Field>
      </Setting>
      <Setting id="reduced-motion">
        <Field
          label="Reduce motion"
          hint={
            systemReducesMotion()
              ? "Your system asks for reduced motion, so animations are already off"
              : "Turns off animations and smooth scrolling. Quenvel also follows your system setting"
          }
        >
          <SettingChoice
            name="Reduce motion"
            items={[
              { value: "system", label: "Follow the system" },
              { value: "reduce", label: "Always" },
            ]}
            value={a.reducedMotion === "reduce" ? "reduce" : "system"}
            onChange={(v) => write("reducedMotion", v === "reduce" ? "reduce" : undefined)}
          />
        </Field>
      </Setting>
      <div className="flex items-center justify-between gap-3">
        <div className="flex min-w-0 flex-col">
          <span className="text-sm text-fg">Keyboard navigation</span>
          <span className="text-xs text-muted">{keyboardNavigationText((id) => (SHORTCUTS_TO_COME.has(id) ? "" : shortcutLabel(id, settings)))}</span>
        </div>
        <Button size="sm" variant="secondary" icon={<Keyboard />} onClick={() => settingsNav.getState().setPage("shortcuts")}>
          Shortcuts
        </Button>
      </div>
    </SettingsSection>
  );
}
