// The interface's text size, density and greyscale, and a small picture of the result.
import { Play, Server } from "lucide-react";
import { Badge, Button, StepperRow, Toggle } from "../../../kit/ui";
import {
  DENSITY_PRESETS,
  FONT_PRESETS,
  FONT_PX_MAX,
  FONT_PX_MIN,
  SCALE_MAX,
  SCALE_MIN,
  SCALE_STEP,
  densityPresetOf,
  fontPresetOf,
  steppedFontPx,
  steppedScale,
  uiFontPx,
  uiScale,
} from "../../model/generalSettings";
import { Setting, SettingChoice, SettingsSection, useSettingsRecord } from "./common";
import { TerminalPreview } from "./TerminalPreview";

export function InterfaceAppearanceSection() {
  const [settings, update] = useSettingsRecord();
  const px = uiFontPx(settings);
  const scale = uiScale(settings);
  const writeScale = (uiSpacingScale: number) => update({ uiSpacingScale, densityChosen: true });
  return (
    <SettingsSection title="Appearance">
      <Setting id="ui-font-size">
        <StepperRow
          label="Interface font size"
          valueText={px + "px"}
          value={px}
          min={FONT_PX_MIN}
          max={FONT_PX_MAX}
          step={1}
          onChange={(v) => update({ uiFontSizePx: v })}
          onDecrement={() => update({ uiFontSizePx: steppedFontPx(px, -1) })}
          onIncrement={() => update({ uiFontSizePx: steppedFontPx(px, 1) })}
          decrementLabel="Decrease font size"
          incrementLabel="Increase font size"
        />
        <SettingChoice
          name="Interface font size presets"
          items={FONT_PRESETS.map((p) => ({ value: p.name, label: p.label }))}
          value={fontPresetOf(px)}
          onChange={(name) => {
            const p = FONT_PRESETS.find((f) => f.name === name)!;
            update({ uiFontSizePx: p.px, uiFontSize: p.name });
          }}
        />
      </Setting>
      <Setting id="ui-density">
        <StepperRow
          label="Density"
          valueText={scale.toFixed(2) + "x"}
          value={scale}
          min={SCALE_MIN}
          max={SCALE_MAX}
          step={SCALE_STEP}
          onChange={writeScale}
          onDecrement={() => writeScale(steppedScale(scale, -1))}
          onIncrement={() => writeScale(steppedScale(scale, 1))}
          decrementLabel="Decrease spacing"
          incrementLabel="Increase spacing"
        />
        <SettingChoice
          name="Density presets"
          items={DENSITY_PRESETS.map((p) => ({ value: p.name, label: p.label }))}
          value={densityPresetOf(scale)}
          onChange={(name) => {
            const p = DENSITY_PRESETS.find((d) => d.name === name)!;
            update({ uiSpacingScale: p.scale, uiDensity: p.name, densityChosen: true });
          }}
        />
      </Setting>
      <Setting id="monochrome">
        <Toggle
          label="Black and white mode"
          description="Show the interface and terminal output in greyscale"
          checked={settings.monochrome === true}
          onChange={(on) => update({ monochrome: on, monochromeChosen: true })}
        />
      </Setting>
    </SettingsSection>
  );
}

export function InterfacePreview() {
  const [settings] = useSettingsRecord();
  const terminalPx = typeof settings.terminalFontSize === "number" ? settings.terminalFontSize : 14;
  return (
    <SettingsSection
      title="Preview"
      actions={
        <span className="font-mono text-2xs text-subtle">
          {uiFontPx(settings) + "px · " + uiScale(settings).toFixed(2) + "x · " + terminalPx + "px"}
        </span>
      }
    >
      <div aria-hidden="true" className="flex items-center gap-3 rounded-md border border-line px-3 py-2">
        <Server className="size-4 shrink-0 text-muted" aria-hidden="true" />
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-sm text-fg">Production web 01</span>
          <span className="truncate font-mono text-xs text-muted">root@10.0.1.12:22</span>
        </div>
        <Badge tone="success" dot>
          Online
        </Badge>
        <Button size="sm" variant="primary" icon={<Play />} tabIndex={-1}>
          Connect
        </Button>
      </div>
      <TerminalPreview />
    </SettingsSection>
  );
}
