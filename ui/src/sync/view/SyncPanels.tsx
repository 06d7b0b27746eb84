// Device sync's panels on the Devices page: the device list with pairing as host, pairing with a
// code as guest, the mailbox field and its help, conflicts, what to sync and stopping.
import { useId, useState } from "react";
import { Button, Field, Input, SectionHeader, Toggle } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { normalizeMailboxUrl } from "../model/mailboxClient";
import { relativeTime, type SyncCategory } from "../model/deviceSyncModel";
import {
  DEFAULT_MAILBOX_URL,
  cancelPairing,
  confirmJoin,
  confirmPairing,
  createSyncAccount,
  defaultDeviceName,
  deleteMailboxData,
  dismissConflict,
  joinWithCode,
  leaveSync,
  renameDevice,
  revokeDevice,
  setIncluded,
  startPairing,
  syncSettings,
  testMailbox,
  updateSyncSettings,
  useDeviceSync,
  type DeviceRow,
} from "../store/deviceSyncService";
import { useTerminalStore } from "../../terminal/store";
import { GuestPairingPanel, HostPairingPanel } from "./PairingPanels";

const Section = ({ title, description, children, attr }: { title: string; description?: string; children: React.ReactNode; attr: string }) => (
  <section className="flex flex-col gap-2 rounded border border-line p-3" data-sync-section={attr}>
    <SectionHeader title={title} description={description} />
    {children}
  </section>
);

const REVOKE_SIGNED_IN =
  "It stops syncing and the sync key is replaced, so it receives nothing new. It signed in with your account, so it also holds the keys of your cloud backup: after removing it you are asked to replace the account keys, which locks it out of the backup too. What it already has stays on it: change passwords it held if it was lost.";
const REVOKE_PAIRED =
  "It stops syncing and the sync key is replaced, so it can read nothing new. What it already has stays on it: change passwords it held if the device was lost.";

function DeviceLine({ d }: { d: DeviceRow }) {
  const rename = async () => {
    const name = await dialogs.prompt({ title: "Rename device", inputLabel: "Name", defaultValue: d.name, confirmText: "Rename" });
    if (name && name.trim()) await renameDevice(d.id, name);
  };
  const remove = async () => {
    const yes = await dialogs.confirm({ title: "Remove " + d.name + "?", message: d.signedIn ? REVOKE_SIGNED_IN : REVOKE_PAIRED, confirmText: "Remove", isDestructive: true });
    if (yes) await revokeDevice(d.id);
  };
  return (
    <li className="flex items-center gap-2 py-1" data-device={d.name}>
      <span className="min-w-0 flex-1 truncate text-sm">
        {d.name}
        {d.signedIn && <span className="ml-2 text-xs text-muted">signed in</span>}
      </span>
      <span className="text-xs text-muted">{d.isMe ? "This computer" : "seen " + relativeTime(d.lastSeenAt, Date.now())}</span>
      <Button size="sm" variant="ghost" onClick={() => void rename()}>
        Rename
      </Button>
      {!d.isMe && (
        <Button size="sm" variant="ghost" onClick={() => void remove()}>
          Remove
        </Button>
      )}
    </li>
  );
}

export function DevicesPanel() {
  const devices = useDeviceSync((s) => s.devices);
  const pairing = useDeviceSync((s) => s.pairing);
  const host = pairing?.role === "host" ? pairing : null;
  return (
    <Section title="Devices" description="Computers sign in with your email. Phones, and computers without your Emergency Kit, pair with a code" attr="devices">
      <ul className="divide-y divide-line">
        {devices.map((d) => (
          <DeviceLine key={d.id} d={d} />
        ))}
      </ul>
      {host ? (
        <HostPairingPanel status={host} onMatch={(m) => void confirmPairing(m)} onCancel={cancelPairing} onDone={cancelPairing} />
      ) : (
        <div>
          <Button variant="primary" onClick={() => void startPairing()}>
            Add a device
          </Button>
        </div>
      )}
    </Section>
  );
}

export function MailboxField({ locked }: { locked: boolean }) {
  const id = useId();
  const configured = useTerminalStore((s) => (s.settings.deviceSync as { mailboxUrl?: string } | undefined)?.mailboxUrl ?? "");
  const [text, setText] = useState(configured);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const leave = () => {
    if (locked) return;
    if (!text.trim()) return updateSyncSettings({ mailboxUrl: undefined });
    const url = normalizeMailboxUrl(text);
    if (url) {
      updateSyncSettings({ mailboxUrl: url });
      setText(url);
    }
  };
  const test = () =>
    void testMailbox(text).then(
      (ok) => setResult({ ok: true, text: ok }),
      (e: Error) => setResult({ ok: false, text: e.message }),
    );
  const hint = locked
    ? "Stop syncing to use another mailbox"
    : DEFAULT_MAILBOX_URL
      ? "Leave empty to use the Quenvel mailbox, which only ever stores encrypted data, or enter your own"
      : "The address of your own mailbox. It only ever stores encrypted data";
  return (
    <Field label="Mailbox address" htmlFor={id} hint={hint}>
      <div className="flex gap-2">
        <Input
          id={id}
          data-mailbox-field=""
          value={locked ? configured : text}
          disabled={locked}
          placeholder={DEFAULT_MAILBOX_URL ? "Quenvel mailbox (default)" : "https://"}
          onChange={(e) => setText(e.target.value)}
          onBlur={leave}
        />
        <Button onClick={test}>Test</Button>
      </div>
      {result && (
        <p role="status" className={result.ok ? "text-sm text-success" : "text-sm text-danger"} data-mailbox-test="">
          {result.text}
        </p>
      )}
    </Field>
  );
}

export function SetupHelp() {
  return (
    <details className="text-sm">
      <summary className="cursor-pointer">Set up a mailbox</summary>
      <ol className="mt-1 list-decimal pl-5 text-xs text-muted">
        <li>The mailbox is a small server that stores encrypted data it cannot read.</li>
        <li>Install it on any web host you control, in a folder with a long random name.</li>
        <li>It keeps its data outside the web root, in ~/quenvel-sync-data by default.</li>
        <li>Enter the folder’s address above and press Test.</li>
        <li>The mailbox server’s own setup notes have the full steps.</li>
      </ol>
    </details>
  );
}

export function PairWithCodePanel({ allowStart }: { allowStart: boolean }) {
  const pairing = useDeviceSync((s) => s.pairing);
  const busy = useDeviceSync((s) => s.busy);
  const nameId = useId();
  const codeId = useId();
  const [name, setName] = useState(defaultDeviceName());
  const [code, setCode] = useState("");
  const [mailbox] = useState(() => syncSettings().mailboxUrl ?? "");
  if (pairing?.role === "guest") {
    return (
      <Section title="Pair with another device" attr="pair-guest">
        <GuestPairingPanel status={pairing} onMatch={confirmJoin} onCancel={cancelPairing} onDone={cancelPairing} />
      </Section>
    );
  }
  const pair = () => void joinWithCode(code, name, mailbox);
  return (
    <Section title="Pair with a code" description="On a device that already syncs, choose Add a device, then type the code it shows (or paste the pairing link)" attr="pair">
      <Field label="Name of this computer" htmlFor={nameId} hint="Shown in the device list on your other devices">
        <Input id={nameId} placeholder="Work laptop" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <div className="flex gap-2">
        <Input
          aria-label="Pairing code"
          id={codeId}
          data-pairing-input=""
          placeholder="1EI1H-I1K7O-P8O2M"
          value={code}
          onChange={(e) => setCode(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && pair()}
        />
        <Button variant="primary" onClick={pair}>
          Pair
        </Button>
      </div>
      {allowStart && (
        <div className="flex flex-col gap-1">
          <p className="text-xs text-muted">No other device yet, and no email? Start a sync space here and add devices by code.</p>
          <div>
            <Button loading={busy} onClick={() => void createSyncAccount(name)}>
              Start sync on this device
            </Button>
          </div>
        </div>
      )}
      <MailboxField locked={false} />
      <SetupHelp />
    </Section>
  );
}

export function ConflictsPanel() {
  const conflicts = useDeviceSync((s) => s.conflicts);
  if (!conflicts.length) return null;
  return (
    <Section title="Conflicts" description="Changed on two devices at once. The newer change is kept" attr="conflicts">
      <ul className="flex flex-col gap-1">
        {conflicts.map((c) => (
          <li key={c.id} className="flex items-start gap-2" data-conflict={c.label}>
            <p className="min-w-0 flex-1 text-sm">
              <span className="font-medium">{c.label}</span>{" "}
              {"Kept the version from " + (c.kept === "this device" ? "this device" : "the other device") + "."}
              {c.copyName && " The other version was saved as “" + c.copyName + "” in the vault."}
            </p>
            <Button size="sm" variant="ghost" onClick={() => dismissConflict(c.id)}>
              Dismiss
            </Button>
          </li>
        ))}
      </ul>
    </Section>
  );
}

const CATEGORIES: [SyncCategory, string, string][] = [
  ["hosts", "Hosts and groups", "Saved hosts, their groups and options"],
  ["snippets", "Snippets", "Saved commands and agent launchers"],
  ["settings", "Settings", "Shortcuts, highlights, reconnect, AI guardrails, smart input and shared identities. Sizes and fonts stay per device"],
  ["vault", "Vault", "Passwords, SSH keys, host credentials and API keys"],
];

const ALL_INCLUDED: Partial<Record<SyncCategory, boolean>> = {};

export function WhatToSyncPanel() {
  const include = useTerminalStore((s) => (s.settings.deviceSync as { include?: Partial<Record<SyncCategory, boolean>> } | undefined)?.include ?? ALL_INCLUDED);
  return (
    <Section title="What to sync" description="Choices apply to this computer. The backup always holds everything" attr="what">
      {CATEGORIES.map(([c, label, description]) => (
        <Toggle key={c} label={label} description={description} checked={include[c] !== false} onChange={(on) => setIncluded(c, on)} />
      ))}
      {include.vault === false && (
        <p className="text-xs text-warning" data-vault-off="">
          Vault sync is off on this device. Turn it on only if you recognise every device under Devices: each of them receives your passwords, keys and API keys.
        </p>
      )}
    </Section>
  );
}

export function StopSyncingPanel() {
  const stop = async () => {
    const yes = await dialogs.confirm({
      title: "Stop syncing on this computer?",
      message: "Your hosts, snippets and vault stay on this computer. Your other devices keep syncing and replace the sync key.",
      confirmText: "Stop syncing",
      isDestructive: true,
    });
    if (yes) await leaveSync();
  };
  const wipe = async () => {
    const yes = await dialogs.confirm({
      title: "Delete sync data from the server?",
      message: "Everything sync stored on the server is deleted and every device stops syncing. Data on your devices, and your cloud backup, stay.",
      confirmText: "Delete",
      isDestructive: true,
    });
    if (yes) await deleteMailboxData();
  };
  return (
    <Section title="Stop syncing" attr="stop">
      <div className="flex flex-wrap gap-2">
        <Button onClick={() => void stop()}>Stop syncing on this computer</Button>
        <Button variant="danger" onClick={() => void wipe()}>
          Delete sync data from the server
        </Button>
      </div>
    </Section>
  );
}
