// How terminals behave (scrollback, copy on select, bell, Alt, paste warning, zoom, ligatures)
// and which shell a new local terminal starts.
import { useEffect, useState } from "react";
import { RefreshCw } from "lucide-react";
import { Button, Field, Select, Toggle } from "../../../kit/ui";
import { isDesktop } from "../../../bridge/bridge";
import { effectiveAltAsMeta, normaliseTerminalOptions, type TerminalOptionValues } from "../../../terminal/model/options";
import { shellOptions } from "../../../hosts/model/shells";
import { loadShells, useLocalShells } from "../../../hosts/store/localShells";
import { isApplePlatform } from "../../model/shortcuts";
import { shortcutKeys, shortcutLabel } from "../../store/shortcuts";
import { BELL_CHOICES, ZOOM_CHOICES, linesLabel, localShellHint, scrollbackChoices, zoomHint } from "../../model/terminalSettings";
import { Setting, SettingChoice, SettingsSection, useSettingsRecord } from "./common";

const MAC = isApplePlatform();
const WINDOWS = typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);

export function TerminalBehaviourSection() {
  const [settings, update] = useSettingsRecord();
  const o = normaliseTerminalOptions(settings.terminalOptions);
  const write = (patch: Partial<TerminalOptionValues>) => {
    const stored = typeof settings.terminalOptions === "object" && settings.terminalOptions !== null ? settings.terminalOptions : {};
    update({ terminalOptions: { ...stored, ...patch } });
  };
  const onOff = (id: string, field: "copyOnSelect" | "pasteWarning" | "ligatures", label: string, description: string) => (
    <Setting id={id}>
      <Toggle label={label} description={description} checked={o[field]} onChange={(on) => write({ [field]: on })} />
    </Setting>
  );
  const zoomKeys = ["zoom-in", "zoom-out", "zoom-reset"].map((id) => shortcutLabel(id, settings)).filter((l) => l !== "");
  return (
    <SettingsSection
      id="settings-terminal-behaviour"
      testId="terminal-options"
      title="Behaviour"
      description="Applies to every open terminal straight away. A terminal profile can set its own scrollback"
    >
      <Setting id="scrollback">
        <Field label="Scrollback" htmlFor="settings-terminal-scrollback" hint="Lines kept for scrolling back in each terminal; more lines use more memory">
          <Select id="settings-terminal-scrollback" value={o.scrollback} onChange={(e) => write({ scrollback: Number(e.currentTarget.value) })}>
            {scrollbackChoices(o.scrollback).map((n) => (
              <option key={n} value={n}>
                {linesLabel(n)}
              </option>
            ))}
          </Select>
        </Field>
      </Setting>
      {onOff("copy-on-select", "copyOnSelect", "Copy on select", "Selecting text copies it to the clipboard, as in PuTTY and many Linux terminals")}
      <Setting id="terminal-bell">
        <Field label="Bell" hint="When a program rings the terminal bell (Ctrl+G, or a tab completion with no match)">
          <SettingChoice name="Terminal bell" items={BELL_CHOICES} value={o.bell} onChange={(v) => write({ bell: v as TerminalOptionValues["bell"] })} />
        </Field>
      </Setting>
      <Setting id="alt-as-meta">
        <Toggle
          label={MAC ? "Option as Meta" : "Alt as Meta"}
          description={
            MAC
              ? "Option+key sends Esc then the key (Meta in Emacs, Option+B and Option+F in the shell) instead of typing special characters"
              : "Alt+key sends Esc then the key (Meta in Emacs, Alt+B and Alt+F in the shell). Off: Alt combinations are not sent to the program"
          }
          checked={effectiveAltAsMeta(o, MAC)}
          onChange={(altAsMeta) => write({ altAsMeta })}
        />
      </Setting>
      {onOff(
        "paste-warning",
        "pasteWarning",
        "Warn before pasting several lines",
        "Asks first when a program would run each pasted line as a command. Editors, and shells that mark pastes (bracketed paste), aren't interrupted. Broadcast input always asks",
      )}
      <Setting id="ctrl-scroll-zoom">
        <Field label="Ctrl+scroll zoom" hint={zoomHint(zoomKeys)}>
          <SettingChoice name="Ctrl+scroll zoom" items={ZOOM_CHOICES} value={o.zoom} onChange={(v) => write({ zoom: v as TerminalOptionValues["zoom"] })} />
        </Field>
      </Setting>
      {onOff(
        "ligatures",
        "ligatures",
        "Font ligatures",
        "Draws => != -> and similar as one symbol, with fonts that have them (Fira Code, Cascadia Code, JetBrains Mono). Works with the GPU renderer; Quenvel may ask once to read your installed fonts, and uses a standard set of ligatures if it can't",
      )}
    </SettingsSection>
  );
}

export function DefaultLocalShellField() {
  const [settings, update] = useSettingsRecord();
  const shells = useLocalShells((s) => s.shells);
  const [busy, setBusy] = useState(false);
  useEffect(() => void loadShells(), []);
  const stored = String(settings.defaultLocalShell ?? "");
  const value = stored || (WINDOWS ? "powershell" : "");
  const lookAgain = () => {
    setBusy(true);
    void loadShells(true).finally(() => setBusy(false));
  };
  return (
    <Setting id="default-shell">
      <Field
        label="Default local shell"
        htmlFor="settings-local-shell"
        hint={localShellHint(shortcutKeys("new-local-terminal", settings))}
        aside={
          isDesktop() ? (
            <Button size="sm" variant="ghost" icon={<RefreshCw />} loading={busy} onClick={lookAgain}>
              Look again
            </Button>
          ) : undefined
        }
      >
        <Select id="settings-local-shell" value={value} onChange={(e) => update({ defaultLocalShell: e.currentTarget.value })}>
          {shellOptions(shells, value).map((s) => (
            <option key={s.id} value={s.id}>
              {s.detail && s.detail !== s.label ? s.label + " · " + s.detail : s.label}
            </option>
          ))}
        </Select>
      </Field>
    </Setting>
  );
}
