// The "Voice dictation" section of the AI settings page: engine, its model or key, language,
// microphone and hold-to-talk.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { Badge, Button, Field, Kbd, Select, Toggle } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { shortcutKeys } from "../../shell/store/shortcuts";
import { zuzizPanel } from "../../copilot/store/zuzizStore";
import { getApiKey, isLocked, subscribeVault } from "../../vault/store/vault";
import { DICTATION_ENGINE_CHOICES } from "../../shell/model/generalSettings";
import { Setting, SettingChoice, SettingsSection } from "../../shell/view/settings/common";
import { DICTATION_LANGUAGES, MODEL_FIELDS, baseLanguage, engineOf, modelOf, type VoiceDictationSettings } from "../model/dictation";
import { invokeDictation, updateDictationSettings } from "../store/dictation";
import { LocalModelList } from "./LocalModels";

interface InputDevice {
  id: string;
  name: string;
  isDefault?: boolean;
}

function useVaultKey(name: string | null): "Saved" | "Vault locked" | "Missing" {
  const read = useCallback(() => (name && getApiKey(name) ? "Saved" : isLocked() ? "Vault locked" : "Missing"), [name]);
  return useSyncExternalStore(subscribeVault, read, read);
}

function Intro() {
  const settings = useTerminalStore((s) => s.settings);
  const keys = shortcutKeys("dictation", settings);
  return (
    <p className="text-xs text-muted">
      {keys ? (
        <>
          {"Press "}
          {keys.map((k) => (
            <Kbd key={k} className="mx-0.5">
              {k}
            </Kbd>
          ))}
          {" or a mic button to dictate into the focused terminal or the Viruz composer."}
        </>
      ) : (
        "Click a mic button to dictate into a terminal or the Viruz composer (the shortcut is off)."
      )}{" "}
      <Kbd>Enter</Kbd> {"stops and inserts the text, then Enter again runs or sends it."} <Kbd>Esc</Kbd> {"cancels."}
    </p>
  );
}

function CloudEngine({ settings }: { settings: VoiceDictationSettings }) {
  const engine = engineOf(settings);
  const badge = useVaultKey(engine.vaultKey);
  if (engine.id === "local") return null;
  const field = MODEL_FIELDS[engine.id];
  return (
    <>
      <p role="note" className="rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-xs text-fg">
        {"Recordings are sent to " + engine.label + " for transcription, using your " + engine.label + " API key. Their data policies apply."}
      </p>
      <div className="flex items-center justify-between gap-3">
        <span className="flex items-center gap-2 text-sm">
          {engine.label + " API key"}
          <Badge tone={badge === "Saved" ? "success" : "warning"}>
            {badge}
          </Badge>
        </span>
        <Button size="sm" variant="secondary" onClick={() => zuzizPanel.getState().setSettingsModalOpen(true)}>
          {badge === "Saved" ? "Change key" : "Add key"}
        </Button>
      </div>
      <Field label="Model" htmlFor="dictation-cloud-model">
        <Select id="dictation-cloud-model" size="sm" value={modelOf(settings)} onChange={(e) => updateDictationSettings({ [field]: e.target.value })}>
          {engine.models.map((m) => (
            <option key={m.id} value={m.id}>
              {m.label}
            </option>
          ))}
        </Select>
      </Field>
    </>
  );
}

function Microphone({ settings }: { settings: VoiceDictationSettings }) {
  const [devices, setDevices] = useState<InputDevice[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(() => {
    invokeDictation<InputDevice[]>("dictation_devices").then(
      (list) => {
        setDevices(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e: { message?: string }) => setError(e?.message || "Couldn’t list microphones"),
    );
  }, []);
  useEffect(refresh, [refresh]);
  const stored = settings.deviceId;
  const missing = !!stored && devices !== null && !devices.some((d) => d.id === stored);
  return (
    <Setting id="dictation-microphone">
      <Field
        label="Microphone"
        htmlFor="dictation-microphone-select"
        error={error ?? undefined}
        hint={missing ? "The chosen microphone isn’t connected. The default one is used" : undefined}
        aside={
          <Button size="sm" variant="ghost" onClick={refresh}>
            Refresh microphones
          </Button>
        }
      >
        <Select
          id="dictation-microphone-select"
          size="sm"
          value={stored ?? ""}
          onChange={(e) => updateDictationSettings({ deviceId: e.target.value || undefined })}
        >
          <option value="">System default</option>
          {(devices ?? []).map((d) => (
            <option key={d.id} value={d.id}>
              {d.name + (d.isDefault ? " (default)" : "")}
            </option>
          ))}
          {(missing || (stored && devices === null)) && <option value={stored}>Not connected</option>}
        </Select>
      </Field>
    </Setting>
  );
}

export function DictationSettingsSection() {
  const raw = useTerminalStore((s) => s.settings.voiceDictation);
  const settings: VoiceDictationSettings = typeof raw === "object" && raw !== null ? (raw as VoiceDictationSettings) : {};
  const engine = engineOf(settings);
  const englishOnly = engine.id === "local" && modelOf(settings).endsWith(".en");
  return (
    <SettingsSection id="voice-dictation-settings" title="Voice dictation" description={<Intro />}>
      <Setting id="dictation-engine">
        <span className="text-sm font-medium">Engine</span>
        <SettingChoice name="Speech engine" items={DICTATION_ENGINE_CHOICES} value={engine.id} onChange={(engine) => updateDictationSettings({ engine })} />
        {engine.id === "local" ? (
          <>
            <p className="text-xs text-muted">
              Speech is recognised on this computer with whisper.cpp. Audio never leaves this computer and is kept in memory only until it has been transcribed.
            </p>
            <LocalModelList settings={settings} />
          </>
        ) : (
          <CloudEngine settings={settings} />
        )}
      </Setting>
      <Setting id="dictation-language">
        <Field
          label="Language"
          htmlFor="dictation-language-select"
          hint={englishOnly ? "English-only models always transcribe English. Pick a multilingual model for other languages" : undefined}
        >
          <Select
            id="dictation-language-select"
            size="sm"
            disabled={englishOnly}
            value={baseLanguage(settings.language) ?? "auto"}
            onChange={(e) => updateDictationSettings({ language: e.target.value === "auto" ? undefined : e.target.value })}
          >
            {DICTATION_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </Select>
        </Field>
      </Setting>
      <Microphone settings={settings} />
      <Setting id="dictation-hold">
        <Toggle
          label="Hold to talk"
          description="Holding the shortcut records until you let go. A short press always starts and stops"
          checked={settings.holdToTalk !== false}
          onChange={(on) => updateDictationSettings({ holdToTalk: on })}
        />
      </Setting>
    </SettingsSection>
  );
}
