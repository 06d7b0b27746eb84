// The "Viruz settings" dialog: the model in use, how long a run command waits, the guardrails,
// and one section per provider with its key, endpoint and model. Keys go to the vault.
import { useEffect, useId, useState, type ReactNode } from "react";
import { ExternalLink } from "lucide-react";
import { Badge, Button, Dialog, Field, Input, SectionHeader, Select } from "../../kit/ui";
import { KEYRING_API_KEYS_NOTE, NO_KEYRING_MESSAGE, protectionOf } from "../../vault/model/wording";
import { keyringAnswers } from "../../vault/store/pageVault";
import { useVaultState } from "../../vault/view/MasterPasswordSection";
import {
  DEFAULT_COMMAND_TIMEOUT_SEC,
  FAMILY_FIELDS,
  KEY_FIELDS,
  KEY_PAGES,
  MAX_COMMAND_TIMEOUT_SEC,
  MIN_COMMAND_TIMEOUT_SEC,
  MODEL_FIELDS,
  PROVIDERS,
  URL_FIELDS,
  providerRow,
  timeoutToSave,
  trimSlashes,
  type CloudFamily,
  type KeyField,
  type ModelField,
  type ProviderKeys,
  type ProviderSettings,
  type UrlField,
} from "../model/providers";
import { ollamaReachable, openKeyPage, type ListedFamily } from "../store/listModels";
import { saveProviderConfig, setSelectedModel, useZuzizStore } from "../store/zuzizStore";
import { setExecutionMode } from "../store/blocks";
import { AUTO_RUN_WARNING, CONFIRM_HINT } from "../model/blocks";
import { AiGuardrailsSection } from "./AiGuardrailsSection";
import { AgentWorkflowsSection } from "./AgentWorkflowsSection";
import { AiUsageSection } from "./AiUsageSection";
import { ModelPicker } from "./ModelPicker";

export const LOCKED_NOTE =
  "The vault is locked, so saved API keys can't be viewed or changed. Unlock it with your master password first. Other settings still save.";
export const ENCRYPTED_NOTE = "API keys are stored in your vault, encrypted with your master password.";
export const LOCKED_KEY_PLACEHOLDER = "Unlock the vault to change";
const TIMEOUT_HINT = "Between 5 and 3600 seconds. After that the step shows no exit status";

const CLOUD_SECTIONS: { family: CloudFamily; title: string; placeholder: string }[] = [
  { family: "anthropic", title: "Anthropic", placeholder: "sk-ant-…" },
  { family: "gemini", title: "Google Gemini", placeholder: "AIza…" },
  { family: "openai", title: "OpenAI", placeholder: "sk-…" },
  { family: "xai", title: "xAI Grok", placeholder: "xai-…" },
];

type Form = Record<ModelField | UrlField | KeyField, string> & { timeout: string };

function initialForm(settings: ProviderSettings, keys: ProviderKeys, locked: boolean): Form {
  const form = { timeout: String(settings.commandTimeoutSec ?? DEFAULT_COMMAND_TIMEOUT_SEC) } as Form;
  for (const f of [...MODEL_FIELDS, ...URL_FIELDS]) form[f] = settings[f] ?? "";
  for (const f of KEY_FIELDS) form[f] = locked ? "" : (keys[f] ?? "");
  return form;
}

// What Save hands on: trimmed fields, empty ones absent; the keys only while the vault is open.
export function savedConfig(form: Form, locked: boolean): { settings: ProviderSettings; keys: Partial<Record<KeyField, string>> } {
  const settings: ProviderSettings = {};
  for (const f of [...MODEL_FIELDS, ...URL_FIELDS]) settings[f] = form[f].trim() || undefined;
  settings.commandTimeoutSec = timeoutToSave(form.timeout);
  const keys: Partial<Record<KeyField, string>> = {};
  if (!locked) for (const f of KEY_FIELDS) keys[f] = form[f].trim();
  return { settings, keys };
}

// `keyring`: whether the desktop keyring answers; an empty vault has not used it yet.
export function vaultNote(
  locked: boolean,
  state: { mode: "unencrypted" | "encrypted"; isUnlocked: boolean; protectedByKeyring: boolean },
  keyring: boolean,
): string {
  if (locked) return LOCKED_NOTE;
  const p = protectionOf(state);
  if (p === "encrypted") return ENCRYPTED_NOTE;
  return state.protectedByKeyring || keyring ? KEYRING_API_KEYS_NOTE : NO_KEYRING_MESSAGE;
}

function useKeyringAnswers(): boolean {
  const [answers, setAnswers] = useState(true);
  useEffect(() => {
    let live = true;
    void keyringAnswers().then((a) => live && setAnswers(a));
    return () => {
      live = false;
    };
  }, []);
  return answers;
}

export function ZuzizSettingsDialog() {
  const open = useZuzizStore((s) => s.isSettingsModalOpen);
  const locked = useZuzizStore((s) => s.isVaultLocked);
  if (!open) return null;
  // A change of the vault's lock state builds the form again from what is stored.
  return <SettingsForm key={locked ? "locked" : "open"} locked={locked} />;
}

const close = () => useZuzizStore.getState().setSettingsModalOpen(false);
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function SettingsForm({ locked }: { locked: boolean }) {
  const selected = useZuzizStore((s) => s.selectedModel);
  const vault = useVaultState();
  const keyring = useKeyringAnswers();
  const [form, setForm] = useState(() => {
    const s = useZuzizStore.getState();
    return initialForm(s.providerSettings, s.providerKeys, locked);
  });
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const modelId = useId();
  const timeoutId = useId();
  const modeId = useId();
  const mode = useZuzizStore((s) => s.executionMode);
  const row = providerRow(selected);
  const field = <K extends keyof Form>(k: K) => (v: string) => setForm((f) => ({ ...f, [k]: v }));

  // What the pickers list with: the fields as typed, not yet saved.
  const keys: ProviderKeys = {};
  for (const f of [...MODEL_FIELDS, ...URL_FIELDS, ...KEY_FIELDS]) if (form[f].trim()) keys[f] = form[f].trim();

  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      const { settings, keys: toStore } = savedConfig(form, locked);
      await saveProviderConfig(settings, toStore);
      close();
    } catch (e) {
      setFailure(message(e));
    } finally {
      setSaving(false);
    }
  };

  const picker = (family: ListedFamily, canList: boolean) => {
    const f = FAMILY_FIELDS[family];
    return <ModelPicker provider={family} value={form[f.model]} defaultModel={f.defaultModel} keys={keys} canList={canList} onChange={field(f.model)} />;
  };
  const inUse = (family: ListedFamily) => row.provider === family;

  return (
    <Dialog
      open
      onClose={close}
      size="lg"
      title="Viruz settings"
      description="Models, API keys and how proposed commands run"
      panelAttributes={{ "data-zuziz-settings": "" }}
      footerStart={failure && <p className="text-xs text-danger" role="alert">{failure}</p>}
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-6">
        <section className="flex flex-col gap-4" aria-label="General">
          <SectionHeader title="General" />
          <Field label="Model" htmlFor={modelId} hint={row.description}>
            <Select id={modelId} value={row.id} onChange={(e) => setSelectedModel(e.target.value)}>
              <optgroup label="AI models">
                {PROVIDERS.filter((p) => p.isLLM).map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </optgroup>
              <optgroup label="Without AI">
                {PROVIDERS.filter((p) => !p.isLLM).map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </optgroup>
            </Select>
          </Field>
          <Field label="Wait for exit status" htmlFor={timeoutId} hint={TIMEOUT_HINT}>
            <div className="flex items-center gap-2">
              <Input
                id={timeoutId}
                type="number"
                className="w-28"
                min={MIN_COMMAND_TIMEOUT_SEC}
                max={MAX_COMMAND_TIMEOUT_SEC}
                value={form.timeout}
                onChange={(e) => field("timeout")(e.target.value)}
              />
              <span className="text-xs text-muted">seconds</span>
            </div>
          </Field>
          <Field label="Proposed commands" htmlFor={modeId} hint={mode === "auto" ? undefined : CONFIRM_HINT}>
            <Select id={modeId} value={mode} onChange={(e) => setExecutionMode(e.target.value === "auto" ? "auto" : "confirm")}>
              <option value="confirm">Confirm</option>
              <option value="auto">Auto-run</option>
            </Select>
          </Field>
          {mode === "auto" && (
            <p className="text-xs text-warning" role="note">
              {AUTO_RUN_WARNING}
            </p>
          )}
        </section>

        <AiGuardrailsSection />
        <AgentWorkflowsSection />
        <AiUsageSection />

        <p className="rounded-md border border-line bg-canvas px-3 py-2 text-xs text-muted" data-vault-note="">
          {vaultNote(locked, vault, keyring)}
        </p>

        {CLOUD_SECTIONS.map(({ family, title, placeholder }) => {
          const keyField = FAMILY_FIELDS[family].key!;
          return (
            <ProviderSection key={family} title={title} inUse={inUse(family)}>
              <KeyInput locked={locked} placeholder={placeholder} value={form[keyField]} onChange={field(keyField)} />
              <div>
                <Button
                  size="sm"
                  variant="ghost"
                  icon={<ExternalLink />}
                  onClick={() => void openKeyPage(KEY_PAGES[family]).catch((e) => setFailure(message(e)))}
                >
                  Get a key
                </Button>
              </div>
              {picker(family, !locked && form[keyField].trim() !== "")}
            </ProviderSection>
          );
        })}

        <ProviderSection title="Ollama" description="Runs on your own machine or network; no API key" inUse={inUse("ollama")}>
          <UrlInput label="Server URL" placeholder={FAMILY_FIELDS.ollama.defaultUrl!} value={form.ollamaBaseUrl} onChange={field("ollamaBaseUrl")} />
          <TestConnection url={form.ollamaBaseUrl.trim() || FAMILY_FIELDS.ollama.defaultUrl!} />
          {picker("ollama", form.ollamaBaseUrl.trim() !== "")}
        </ProviderSection>

        <ProviderSection title="Custom endpoint" description="Any OpenAI-compatible API, such as Groq, OpenRouter, vLLM or LM Studio" inUse={inUse("custom")}>
          <UrlInput label="Base URL" placeholder={FAMILY_FIELDS.custom.defaultUrl!} value={form.customBaseUrl} onChange={field("customBaseUrl")} />
          {picker("custom", form.customBaseUrl.trim() !== "")}
          <KeyInput locked={locked} placeholder="Optional" value={form.customApiKey} onChange={field("customApiKey")} />
        </ProviderSection>
      </div>
    </Dialog>
  );
}

function ProviderSection({ title, description, inUse, children }: { title: string; description?: string; inUse: boolean; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 border-t border-line pt-4" aria-label={title}>
      <SectionHeader
        title={
          <span className="inline-flex items-center gap-2">
            {title}
            {inUse && <Badge tone="success">In use</Badge>}
          </span>
        }
        description={description}
      />
      {children}
    </section>
  );
}

function KeyInput({ locked, placeholder, value, onChange }: { locked: boolean; placeholder: string; value: string; onChange: (v: string) => void }) {
  const id = useId();
  return (
    <Field label="API key" htmlFor={id}>
      <Input
        id={id}
        type="password"
        mono
        autoComplete="off"
        spellCheck={false}
        disabled={locked}
        placeholder={locked ? LOCKED_KEY_PLACEHOLDER : placeholder}
        value={locked ? "" : value}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}

function UrlInput({ label, placeholder, value, onChange }: { label: string; placeholder: string; value: string; onChange: (v: string) => void }) {
  const id = useId();
  return (
    <Field label={label} htmlFor={id}>
      <Input id={id} mono spellCheck={false} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

function TestConnection({ url }: { url: string }) {
  const [state, setState] = useState<"idle" | "testing" | "reachable" | "unreachable">("idle");
  const [tested, setTested] = useState("");
  const shown = tested === trimSlashes(url) ? state : "idle";
  return (
    <div className="flex items-center gap-3">
      <Button
        size="sm"
        loading={state === "testing"}
        onClick={() => {
          const target = trimSlashes(url);
          setTested(target);
          setState("testing");
          void ollamaReachable(target).then((ok) => setState(ok ? "reachable" : "unreachable"));
        }}
      >
        Test connection
      </Button>
      {shown === "reachable" && (
        <span className="text-xs text-success" role="status">
          Reachable
        </span>
      )}
      {shown === "unreachable" && (
        <span className="text-xs text-danger" role="status">
          Not reachable
        </span>
      )}
    </div>
  );
}
