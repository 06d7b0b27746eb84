// The terminal look: theme cards, colour overrides, font, weights, spacing and cursor. The
// editor serves the global look and a profile's own look alike.
import { useEffect, useState, type ReactNode } from "react";
import { Check, ChevronDown, RotateCcw } from "lucide-react";
import { Button, Field, IconButton, Input, Select, StepperRow, Toggle, cn } from "../../../kit/ui";
import {
  keepAlpha,
  fontChoices,
  normaliseTerminalAppearance,
  parseHexColour,
  patchTerminalAppearance,
  resolveColors,
  setTerminalColour,
  type TerminalAppearance,
} from "../../../terminal/model/appearance";
import { COLOR_LABELS, terminalThemes, type ColorKey } from "../../../terminal/model/themes";
import { canDetectFonts, isFontInstalled } from "../../model/fontDetection";
import {
  BOLD_TEXT_CHOICES,
  CURSOR_CHOICES,
  DEFAULT_LINE_HEIGHT,
  DEFAULT_TERMINAL_FONT_SIZE,
  FONT_WEIGHT_CHOICES,
  LETTER_SPACING,
  LINE_HEIGHT,
  TERMINAL_FONT_SIZE,
  customFontMissing,
  stepWithin,
  type Choice,
} from "../../model/terminalSettings";
import { Setting, SettingChoice, SettingsSection, useSettingsRecord } from "./common";

const MAIN_COLOURS: readonly ColorKey[] = ["foreground", "background", "cursor", "selectionBackground"];
const ANSI_COLOURS: readonly ColorKey[] = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
];
const CARD_COLOURS: readonly ColorKey[] = ["red", "green", "yellow", "blue", "magenta", "cyan"];

// The global editor's blocks are what the settings search jumps to; a profile's copy is not.
function Block({ id, searchable, children }: { id: string; searchable: boolean; children: ReactNode }) {
  return searchable ? <Setting id={id}>{children}</Setting> : <div className="flex flex-col gap-2">{children}</div>;
}

function ThemeCards({ value, onPick }: { value: TerminalAppearance; onPick: (id: string) => void }) {
  return (
    <div role="radiogroup" aria-label="Terminal theme" className="grid grid-cols-2 gap-2 sm:grid-cols-3 lg:grid-cols-4">
      {terminalThemes.map((t) => {
        const selected = t.id === value.themeId;
        return (
          <button
            key={t.id}
            type="button"
            role="radio"
            aria-checked={selected}
            data-theme-id={t.id}
            onClick={() => onPick(t.id)}
            className={cn(
              "flex flex-col overflow-hidden rounded-md border text-left transition-colors",
              selected ? "border-ring" : "border-line hover:border-line-strong",
            )}
          >
            <span className="flex h-12 flex-col justify-between p-2 font-mono text-2xs" style={{ background: t.colors.background, color: t.colors.foreground }}>
              <span>
                <span style={{ color: t.colors.green }}>~</span> $ ls
              </span>
              <span className="flex gap-1">
                {CARD_COLOURS.map((k) => (
                  <span key={k} className="size-2 rounded-sm" style={{ background: t.colors[k] }} />
                ))}
              </span>
            </span>
            <span className="flex items-center justify-between gap-1 px-2 py-1 text-xs text-fg">
              <span className="truncate">{t.name}</span>
              {selected && <Check className="size-3.5 shrink-0" aria-hidden="true" />}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function ColourRow({
  colourKey,
  value,
  overridden,
  onSet,
}: {
  colourKey: ColorKey;
  value: string;
  overridden: boolean;
  onSet: (colour: string | null) => void;
}) {
  const label = COLOR_LABELS[colourKey];
  const [text, setText] = useState(value);
  const [invalid, setInvalid] = useState(false);
  useEffect(() => {
    setText(value);
    setInvalid(false);
  }, [value]);
  const commit = () => {
    const parsed = parseHexColour(text);
    if (parsed === null) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    if (parsed !== value) onSet(parsed);
  };
  return (
    <div className="flex items-center gap-2">
      <input
        type="color"
        aria-label={label + " colour"}
        value={value.slice(0, 7)}
        onChange={(e) => onSet(keepAlpha(value, e.currentTarget.value))}
        className="h-7 w-8 shrink-0 cursor-pointer rounded border border-line bg-transparent"
      />
      <span className="min-w-0 flex-1 truncate text-sm text-fg">{label}</span>
      {overridden && (
        <IconButton
          size="sm"
          icon={<RotateCcw />}
          label={"Reset " + label.toLowerCase() + " to the theme's colour"}
          title="Reset to the theme's colour"
          onClick={() => onSet(null)}
        />
      )}
      <Input
        size="sm"
        mono
        aria-label={label + " hex value"}
        maxLength={9}
        spellCheck={false}
        invalid={invalid}
        value={text}
        onChange={(e) => setText(e.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
        }}
        className="w-24"
      />
    </div>
  );
}

function ColourGrid({ keys, value, colours, onSet }: { keys: readonly ColorKey[]; value: TerminalAppearance; colours: Record<ColorKey, string>; onSet: (k: ColorKey, c: string | null) => void }) {
  return (
    <div className="grid grid-cols-1 gap-x-4 gap-y-2 sm:grid-cols-2">
      {keys.map((k) => (
        <ColourRow key={k} colourKey={k} value={colours[k]} overridden={value.colors?.[k] !== undefined} onSet={(c) => onSet(k, c)} />
      ))}
    </div>
  );
}

export function TerminalLookEditor({
  value: stored,
  onChange,
  idPrefix = "settings-terminal",
  extra,
}: {
  value: unknown;
  onChange: (value: TerminalAppearance) => void;
  idPrefix?: string;
  extra?: ReactNode;
}) {
  const value = normaliseTerminalAppearance(stored);
  const customised = value.colors !== undefined;
  const [coloursOpen, setColoursOpen] = useState(customised);
  const colours = resolveColors(value);
  const searchable = idPrefix === "settings-terminal";
  const patch = (p: Partial<TerminalAppearance>) => onChange(patchTerminalAppearance(value, p));
  const setColour = (k: ColorKey, c: string | null) => onChange(setTerminalColour(value, k, c));
  const detectable = canDetectFonts();
  const fonts = fontChoices(detectable ? isFontInstalled : undefined, value.fontFamily);
  const choice = (id: string, label: string, name: string, items: readonly Choice[], field: "fontWeight" | "cursorStyle") => (
    <Block id={id} searchable={searchable}>
      <Field label={label}>
        <SettingChoice name={name} items={items} value={value[field]} onChange={(v) => patch({ [field]: v })} />
      </Field>
    </Block>
  );
  const fontMissing = value.fontFamily === "custom" && customFontMissing(value.customFont ?? "", detectable, isFontInstalled);
  return (
    <div className="flex flex-col gap-4">
      <Block id="terminal-theme" searchable={searchable}>
        <Field label="Theme" aside={customised ? "Customised" : undefined}>
          <ThemeCards value={value} onPick={(themeId) => patch({ themeId })} />
        </Field>
      </Block>
      <Block id="terminal-colours" searchable={searchable}>
        <div className="flex items-center gap-2">
          <Button
            size="sm"
            variant="ghost"
            aria-expanded={coloursOpen}
            iconRight={<ChevronDown className={cn("transition-transform", coloursOpen && "rotate-180")} />}
            onClick={() => setColoursOpen(!coloursOpen)}
          >
            Customise colours
          </Button>
          {coloursOpen && (
            <Button size="sm" variant="ghost" icon={<RotateCcw />} disabled={!customised} onClick={() => patch({ colors: undefined })}>
              Reset to theme
            </Button>
          )}
        </div>
        {coloursOpen && (
          <div className="flex flex-col gap-3">
            <ColourGrid keys={MAIN_COLOURS} value={value} colours={colours} onSet={setColour} />
            <div className="border-t border-line" />
            <ColourGrid keys={ANSI_COLOURS} value={value} colours={colours} onSet={setColour} />
          </div>
        )}
      </Block>
      <Block id="terminal-font" searchable={searchable}>
        <Field
          label="Font"
          htmlFor={idPrefix + "-font"}
          hint={detectable ? "Fonts installed on this computer" : "A font that is not installed falls back to the default"}
        >
          <Select id={idPrefix + "-font"} value={value.fontFamily} onChange={(e) => patch({ fontFamily: e.currentTarget.value })}>
            {fonts.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
            <option value="custom">Custom font</option>
          </Select>
        </Field>
        {value.fontFamily === "custom" && (
          <Field
            label="Custom font"
            htmlFor={idPrefix + "-custom-font"}
            hint="The name of an installed font; several can be separated by commas"
            error={fontMissing ? "Not installed on this computer: the default font is used" : undefined}
          >
            <Input
              id={idPrefix + "-custom-font"}
              placeholder="Iosevka"
              spellCheck={false}
              invalid={fontMissing}
              value={value.customFont ?? ""}
              onChange={(e) => patch({ customFont: e.currentTarget.value })}
            />
          </Field>
        )}
      </Block>
      {choice("terminal-font-weight", "Font weight", "Terminal font weight", FONT_WEIGHT_CHOICES, "fontWeight")}
      <Block id="terminal-bold" searchable={searchable}>
        <Field label="Bold text" htmlFor={idPrefix + "-bold"}>
          <Select size="sm" id={idPrefix + "-bold"} value={value.fontWeightBold} onChange={(e) => patch({ fontWeightBold: e.currentTarget.value as TerminalAppearance["fontWeightBold"] })}>
            {BOLD_TEXT_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </Select>
        </Field>
      </Block>
      {extra}
      <Block id="terminal-letter-spacing" searchable={searchable}>
        <StepperRow
          label="Letter spacing"
          valueText={value.letterSpacing + "px"}
          value={value.letterSpacing}
          min={LETTER_SPACING.min}
          max={LETTER_SPACING.max}
          step={LETTER_SPACING.step}
          onChange={(letterSpacing) => patch({ letterSpacing })}
          onDecrement={() => patch({ letterSpacing: stepWithin(value.letterSpacing, -1, LETTER_SPACING) })}
          onIncrement={() => patch({ letterSpacing: stepWithin(value.letterSpacing, 1, LETTER_SPACING) })}
          decrementLabel="Decrease letter spacing"
          incrementLabel="Increase letter spacing"
        />
      </Block>
      {choice("terminal-cursor", "Cursor", "Cursor style", CURSOR_CHOICES, "cursorStyle")}
      <Block id="terminal-cursor-blink" searchable={searchable}>
        <Toggle
          label="Blinking cursor"
          description="The cursor blinks while the terminal has the keyboard"
          checked={value.cursorBlink}
          onChange={(cursorBlink) => patch({ cursorBlink })}
        />
      </Block>
    </div>
  );
}

export function TerminalAppearanceSection() {
  const [settings, update] = useSettingsRecord();
  const size = typeof settings.terminalFontSize === "number" ? settings.terminalFontSize : DEFAULT_TERMINAL_FONT_SIZE;
  const lh = typeof settings.lineHeight === "number" ? settings.lineHeight : DEFAULT_LINE_HEIGHT;
  const sizes = (
    <>
      <Setting id="terminal-font-size">
        <StepperRow
          label="Font size"
          valueText={size + "px"}
          value={size}
          min={TERMINAL_FONT_SIZE.min}
          max={TERMINAL_FONT_SIZE.max}
          step={TERMINAL_FONT_SIZE.step}
          onChange={(terminalFontSize) => update({ terminalFontSize })}
          onDecrement={() => update({ terminalFontSize: stepWithin(size, -1, TERMINAL_FONT_SIZE) })}
          onIncrement={() => update({ terminalFontSize: stepWithin(size, 1, TERMINAL_FONT_SIZE) })}
          decrementLabel="Decrease terminal font size"
          incrementLabel="Increase terminal font size"
        />
      </Setting>
      <Setting id="terminal-line-height">
        <StepperRow
          label="Line height"
          valueText={lh.toFixed(2)}
          value={lh}
          min={LINE_HEIGHT.min}
          max={LINE_HEIGHT.max}
          step={LINE_HEIGHT.step}
          onChange={(lineHeight) => update({ lineHeight: Math.round(lineHeight * 100) / 100 })}
          onDecrement={() => update({ lineHeight: stepWithin(lh, -1, LINE_HEIGHT) })}
          onIncrement={() => update({ lineHeight: stepWithin(lh, 1, LINE_HEIGHT) })}
          decrementLabel="Decrease line height"
          incrementLabel="Increase line height"
        />
      </Setting>
    </>
  );
  return (
    <SettingsSection
      testId="terminal-appearance"
      title="Terminal"
      description="Applies to every open terminal straight away. Theme, colours, font and cursor follow you to your other devices when settings sync is on; text size and line height stay on this computer"
    >
      <TerminalLookEditor value={settings.terminalAppearance} onChange={(terminalAppearance) => update({ terminalAppearance })} extra={sizes} />
    </SettingsSection>
  );
}
