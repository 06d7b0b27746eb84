// Automatic reconnection, the X server for X11 forwarding and the default for persistent
// sessions.
import { useState } from "react";
import { Field, Input, Slider, Toggle } from "../../../kit/ui";
import {
  RECONNECT_EXPLANATION,
  RECONNECT_SLIDER_WINDOW_MAX,
  X_DISPLAY_ERROR,
  intervalFromSlider,
  isXDisplay,
  reconnectWindowOf,
  tunnelsPlusWithDisplay,
  ownDisplayPlatform,
  pagePlatform,
  X11_HINT,
  X11_HINT_OWN_DISPLAY,
  windowFromSlider,
  withField,
  type TunnelsPlus,
} from "../../model/generalSettings";
import { useServiceEnabled } from "../../store/services";
import { Setting, SettingsSection, useSettingsRecord } from "./common";

export function ConnectionSection() {
  const [settings, update] = useSettingsRecord();
  const on = Boolean(settings.autoReconnectEnabled);
  const interval = typeof settings.reconnectIntervalSec === "number" ? settings.reconnectIntervalSec : 5;
  const windowMin = reconnectWindowOf(settings);
  return (
    <SettingsSection title="Connection">
      <Setting id="auto-reconnect">
        <Toggle
          label="Reconnect automatically"
          description="Retry when an SSH or network connection drops. Rejected sign-ins and host key problems are never retried."
          checked={on}
          onChange={(v) => update({ autoReconnectEnabled: v })}
        />
      </Setting>
      {on && (
        <>
          <div className="grid gap-4 sm:grid-cols-2">
            <Setting id="reconnect-first">
              <Field label="First retry after" aside={<span className="font-mono">{interval + "s"}</span>}>
                <Slider
                  aria-label="First retry after"
                  min={2}
                  max={30}
                  step={1}
                  value={interval}
                  onChange={(e) => update({ reconnectIntervalSec: intervalFromSlider(e.currentTarget.value) })}
                />
              </Field>
            </Setting>
            <Setting id="reconnect-window">
              <Field label="Keep trying for" aside={<span className="font-mono">{windowMin + " min"}</span>}>
                <Slider
                  aria-label="Keep trying for"
                  min={1}
                  max={RECONNECT_SLIDER_WINDOW_MAX}
                  step={1}
                  value={Math.min(RECONNECT_SLIDER_WINDOW_MAX, windowMin)}
                  onChange={(e) => update({ reconnectWindowMin: windowFromSlider(e.currentTarget.value) })}
                />
              </Field>
            </Setting>
          </div>
          <p className="text-xs text-muted">{RECONNECT_EXPLANATION}</p>
        </>
      )}
    </SettingsSection>
  );
}

const X_DISPLAY_INPUT_ID = "settings-x11-display";

// The field edits its own text; only a valid (or empty) text is stored, when the field is left.
function XDisplayField() {
  const [settings, update] = useSettingsRecord();
  const stored = (settings.tunnelsPlus as TunnelsPlus | undefined)?.x11Display;
  const [text, setText] = useState(typeof stored === "string" ? stored : "");
  const trimmed = text.trim();
  const invalid = trimmed !== "" && !isXDisplay(trimmed);
  return (
    <Setting id="x11-display">
      <Field
        label="X server for X11 forwarding"
        htmlFor={X_DISPLAY_INPUT_ID}
        hint={ownDisplayPlatform(pagePlatform()) ? X11_HINT_OWN_DISPLAY : X11_HINT}
        error={invalid ? X_DISPLAY_ERROR : undefined}
      >
        <Input
          id={X_DISPLAY_INPUT_ID}
          mono
          spellCheck={false}
          placeholder="127.0.0.1:6000"
          value={text}
          invalid={invalid}
          onChange={(e) => setText(e.currentTarget.value)}
          onBlur={() => {
            const next = tunnelsPlusWithDisplay(settings, text);
            if (next) update({ tunnelsPlus: next });
          }}
        />
      </Field>
    </Setting>
  );
}

export function TunnelAndPersistenceSections() {
  const [settings, update] = useSettingsRecord();
  const tunnels = useServiceEnabled("tunnels-plus");
  const persistent = useServiceEnabled("persistent-sessions");
  const defaultOn = Boolean((settings.persistentSessions as { defaultOn?: unknown } | undefined)?.defaultOn);
  return (
    <>
      {tunnels && (
        <SettingsSection title="Advanced tunnels">
          <XDisplayField />
        </SettingsSection>
      )}
      {persistent && (
        <SettingsSection title="Persistent sessions">
          <Setting id="persistent-default">
            <Toggle
              label="Use for all hosts"
              description="Hosts without their own setting run the shell in tmux (or screen) and reattach after reconnecting. Mosh isn’t supported yet"
              checked={defaultOn}
              onChange={(on) =>
                update({ persistentSessions: withField<{ defaultOn?: boolean }, "defaultOn">(settings.persistentSessions, "defaultOn", on) })
              }
            />
          </Setting>
        </SettingsSection>
      )}
    </>
  );
}
