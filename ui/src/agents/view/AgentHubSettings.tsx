// The "Agent hub" section of the AI settings page: which agent statuses alert, the desktop
// alert, focus view and transcripts, and the alert targets outside the app with their editor.
// The section is a plain list of sub-sections; more of the hub's own settings join the list.
import { useState, useSyncExternalStore, type ReactNode } from "react";
import { Button, Dialog, Field, Input, SecretInput, Select, Toggle, cn } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { playChime } from "../../terminal/widget/chime";
import { dialogs } from "../../shell/store/dialogs";
import { hasVault, isLocked, subscribeVault } from "../../vault/store/vault";
import { Setting, SettingsSection } from "../../shell/view/settings/common";
import { ExactStatusSettings } from "./ExactStatusSettings";
import { ALERTABLE, STATUS_INFO, type AgentStatus } from "../model/records";
import {
  ALERT_EVENTS,
  ALERT_KINDS,
  DEFAULT_EVENTS,
  EVENT_LABELS,
  EXAMPLE_URLS,
  KIND_LABELS,
  TEST_ALERT,
  readAgentHub,
  resultLine,
  toggleInOrder,
  type AlertEvent,
  type AlertKind,
  type AlertTarget,
} from "../alerts/model/alerts";
import {
  checkDraft,
  deleteTarget,
  readSecret,
  saveTarget,
  sendAlert,
  setTargetEnabled,
  testTarget,
  updateAgentHub,
  useAlertResults,
  type TargetDraft,
} from "../alerts/store/alerts";
import { PhoneBridgeSettings } from "../../sync/view/PhoneBridgeSettings";
import { errorText } from "../hub/view/common";
import { clearTranscripts } from "../hub/store/transcripts";

function useAgentHub() {
  const raw = useTerminalStore((s) => s.settings.agentHub);
  const sound = useTerminalStore((s) => s.settings.soundEnabled !== false);
  return readAgentHub(raw, sound);
}

const useVaultLocked = () => useSyncExternalStore(subscribeVault, () => hasVault() && isLocked());

function Chip({ on, onClick, children }: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={cn(
        "h-7 rounded-full border px-3 text-xs transition-colors",
        on ? "border-accent bg-accent/15 text-fg" : "border-line text-muted hover:bg-hover hover:text-fg",
      )}
    >
      {children}
    </button>
  );
}

function ChipRow<T extends string>({ label, order, chosen, text, onChange }: { label: string; order: readonly T[]; chosen: readonly T[]; text: (v: T) => string; onChange: (next: T[]) => void }) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-1.5">
      {order.map((v) => (
        <Chip key={v} on={chosen.includes(v)} onClick={() => onChange(toggleInOrder(order, chosen, v))}>
          {text(v)}
        </Chip>
      ))}
    </div>
  );
}

function AlertStatusesSetting() {
  const hub = useAgentHub();
  return (
    <Setting id="agent-alerts">
      <span className="text-sm font-medium">Alert me when an agent</span>
      <ChipRow<AgentStatus>
        label="Alert me when an agent"
        order={ALERTABLE}
        chosen={hub.alertStatuses}
        text={(s) => STATUS_INFO[s].label}
        onChange={(alertStatuses) => updateAgentHub({ alertStatuses })}
      />
    </Setting>
  );
}

type HubSwitch = "notify" | "sound" | "quietWhenFocused" | "focusViewByDefault" | "saveTranscripts";

// One of the hub's on/off settings as its row.
function HubToggle({ id, name, label, description, aside }: { id: string; name: HubSwitch; label: string; description: string; aside?: ReactNode }) {
  const hub = useAgentHub();
  return (
    <Setting id={id}>
      <Toggle label={label} description={description} checked={hub[name]} onChange={(on) => updateAgentHub({ [name]: on })} aside={aside} />
    </Setting>
  );
}

function DesktopSettings() {
  return (
    <>
      <HubToggle id="agent-notify" name="notify" label="Desktop notification" description="Clicking it brings the agent's session to the front" />
      <HubToggle
        id="agent-sound"
        name="sound"
        label="Sound"
        description="A short chime with each alert"
        aside={
          <Button size="sm" variant="ghost" onClick={playChime}>
            Test
          </Button>
        }
      />
      <HubToggle
        id="agent-quiet"
        name="quietWhenFocused"
        label="Quiet while I'm looking"
        description="No alert when the window is focused and that agent's pane is the active one"
      />
    </>
  );
}

function FocusViewSetting() {
  return (
    <HubToggle
      id="agent-focus-view"
      name="focusViewByDefault"
      label="Open agents in focus view"
      description="New agent sessions show a calm summary with big buttons instead of raw terminal output. The terminal is one click away"
    />
  );
}

function TranscriptsSetting() {
  const deleteAll = async () => {
    const yes = await dialogs.confirm({
      title: "Delete all transcripts?",
      message: "Every saved agent conversation on this computer is deleted.",
      confirmText: "Delete all",
      isDestructive: true,
    });
    if (yes) await clearTranscripts().catch((e: unknown) => dialogs.alert({ title: "Couldn't delete the transcripts", message: errorText(e), type: "error" }));
  };
  return (
    <HubToggle
      id="agent-transcripts"
      name="saveTranscripts"
      label="Save transcripts"
      description="Keeps readable conversations on this computer, with secrets hidden"
      aside={
        <Button size="sm" variant="ghost" onClick={() => void deleteAll()}>
          Delete all
        </Button>
      }
    />
  );
}


function TargetRow({ target, locked, onEdit }: { target: AlertTarget; locked: boolean; onEdit: () => void }) {
  const result = useAlertResults((s) => s.results[target.id]);
  const remove = async () => {
    const yes = await dialogs.confirm({
      title: "Delete " + target.name + "?",
      message: "Its URL and token are deleted from the vault. Hosts that send alerts to it themselves keep their copy until you update or remove exact status there.",
      confirmText: "Delete",
      isDestructive: true,
    });
    if (yes) await deleteTarget(target.id).catch((e: unknown) => dialogs.alert({ title: "Couldn't delete " + target.name, message: errorText(e) }));
  };
  return (
    <li data-alert-target={target.id} className="flex flex-col gap-1.5 rounded-md border border-line px-3 py-2">
      <div className="flex items-center justify-between gap-3">
        <div className="min-w-0 text-sm">
          <span className="font-medium">{target.name}</span>
          <span className="text-muted">{" " + KIND_LABELS[target.kind] + (target.hint ? " · " + target.hint : "")}</span>
        </div>
        <Toggle
          label={<span className="sr-only">{"Send alerts to " + target.name}</span>}
          checked={target.enabled}
          onChange={(on) => setTargetEnabled(target.id, on)}
        />
      </div>
      <div className="text-xs text-muted">
        {target.events.map((e) => EVENT_LABELS[e]).join(", ")}
        {result && <span className={result.ok ? undefined : "text-danger"}>{resultLine(result)}</span>}
      </div>
      <div className="flex flex-wrap gap-1.5">
        <Button size="sm" variant="secondary" onClick={() => void testTarget(target).catch(() => {})}>
          Send a test alert
        </Button>
        <Button size="sm" variant="ghost" disabled={locked} onClick={onEdit}>
          Edit
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void remove()}>
          Delete
        </Button>
      </div>
    </li>
  );
}

function draftOf(target: AlertTarget | null): TargetDraft {
  if (!target) return { kind: "ntfy", name: "", events: [...DEFAULT_EVENTS], url: "", token: "" };
  const secret = readSecret(target.id);
  return { kind: target.kind, name: target.name, events: [...target.events], url: secret?.url ?? "", token: secret?.token ?? "" };
}

function TargetEditor({ target, onClose }: { target: AlertTarget | null; onClose: () => void }) {
  const [d, setD] = useState<TargetDraft>(() => draftOf(target));
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<TargetDraft>) => setD((x) => ({ ...x, ...patch }));
  const withToken = d.kind === "ntfy" || d.kind === "webhook";
  const run = async (act: () => Promise<void>) => {
    setError(null);
    setNote(null);
    const problem = checkDraft(d);
    if (problem) return setError(problem);
    setBusy(true);
    try {
      await act();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const secret = () => ({ url: d.url, token: withToken ? d.token : "" });
  const test = () =>
    run(async () => {
      if (target) await testTarget(target, secret());
      else await sendAlert({ id: "", kind: d.kind, name: d.name, events: d.events, enabled: true, hint: "" }, TEST_ALERT, secret());
      setNote("Test sent");
    });
  const save = () =>
    run(async () => {
      await saveTarget({ ...d, token: withToken ? d.token : "" }, target ?? undefined);
      onClose();
    });
  return (
    <Dialog
      open
      onClose={onClose}
      title={target ? "Edit alert target" : "Add alert target"}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="secondary" disabled={busy} onClick={() => void test()}>
            Test
          </Button>
          <Button disabled={busy} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3" data-alert-editor="">
        <Field label="Service" htmlFor="alert-target-kind">
          <Select id="alert-target-kind" size="sm" value={d.kind} disabled={!!target} onChange={(e) => set({ kind: e.target.value as AlertKind })}>
            {ALERT_KINDS.map((k) => (
              <option key={k} value={k}>
                {KIND_LABELS[k]}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Name" htmlFor="alert-target-name">
          <Input id="alert-target-name" size="sm" placeholder="My phone" value={d.name} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Field
          label={d.kind === "ntfy" ? "Topic URL" : "Webhook URL"}
          htmlFor="alert-target-url"
          hint={d.kind === "ntfy" ? "Anyone who knows a public topic can read it: use a long random name or your own server" : "Kept in the vault"}
        >
          <SecretInput
            id="alert-target-url"
            size="sm"
            revealLabel="URL"
            autoComplete="off"
            placeholder={EXAMPLE_URLS[d.kind]}
            value={d.url}
            onChange={(e) => set({ url: e.target.value })}
          />
        </Field>
        {withToken && (
          <Field
            label="Access token (optional)"
            htmlFor="alert-target-token"
            hint={d.kind === "webhook" ? "Sent as Authorization: Bearer" : "For protected topics: an ntfy access token (tk_…)"}
          >
            <SecretInput id="alert-target-token" size="sm" revealLabel="token" autoComplete="off" value={d.token} onChange={(e) => set({ token: e.target.value })} />
          </Field>
        )}
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">Send when an agent</span>
          <ChipRow<AlertEvent> label="Send when an agent" order={ALERT_EVENTS} chosen={d.events} text={(e) => EVENT_LABELS[e]} onChange={(events) => set({ events })} />
        </div>
        {error && (
          <p role="alert" className="text-xs text-danger">
            {error}
          </p>
        )}
        {note && <p className="text-xs text-success">{note}</p>}
      </div>
    </Dialog>
  );
}

function AlertTargetsSetting() {
  const hub = useAgentHub();
  const locked = useVaultLocked();
  const [editing, setEditing] = useState<AlertTarget | "new" | null>(null);
  return (
    <Setting id="agent-alert-targets">
      <span className="text-sm font-medium">Alerts outside the app</span>
      <p className="text-xs text-muted">
        Sends agent name, host and a short redacted line of the question or task to ntfy, a webhook, Slack or Discord. Never terminal output. At most one
        alert per agent and event a minute, and ten per target every ten minutes.
      </p>
      {locked && (
        <p role="note" className="text-xs text-warning">
          The vault is locked: alerts outside the app wait until you unlock it.
        </p>
      )}
      {hub.alertTargets.length > 0 && (
        <ul className="flex flex-col gap-2">
          {hub.alertTargets.map((t) => (
            <TargetRow key={t.id} target={t} locked={locked} onEdit={() => setEditing(t)} />
          ))}
        </ul>
      )}
      <div>
        <Button size="sm" variant="secondary" disabled={locked} onClick={() => setEditing("new")}>
          Add target
        </Button>
      </div>
      {editing && <TargetEditor target={editing === "new" ? null : editing} onClose={() => setEditing(null)} />}
    </Setting>
  );
}

// The section's sub-sections, in the order they are shown.
const SUB_SECTIONS: readonly (() => ReactNode)[] = [
  AlertStatusesSetting,
  DesktopSettings,
  FocusViewSetting,
  TranscriptsSetting,
  AlertTargetsSetting,
  PhoneBridgeSettings,
  ExactStatusSettings,
];

export function AgentHubSettingsSection() {
  return (
    <SettingsSection id="settings-agent-hub" title="Agent hub" description="Alerts, focus view and transcripts for AI coding agents">
      {SUB_SECTIONS.map((Sub, i) => (
        <Sub key={i} />
      ))}
    </SettingsSection>
  );
}
