// The pairing panels of device sync and team invites: the host's code with its QR code and the
// codes to compare, and the guest's preview of the space it is joining.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../../kit/ui";
import { pairingQrModules } from "../model/pairingQr";
import type { PairingStatus } from "../store/pairingDriver";

export const QR_PX = 176;
export const COPIED_MS = 1_500;

// Black modules on white.
export function PairingQr({ text }: { text: string }) {
  const qr = pairingQrModules(text);
  return (
    <svg
      role="img"
      aria-label="QR code of the pairing link"
      data-pairing-qr=""
      width={QR_PX}
      height={QR_PX}
      viewBox={`0 0 ${qr.size} ${qr.size}`}
      shapeRendering="crispEdges"
    >
      <rect width={qr.size} height={qr.size} fill="#ffffff" />
      <path d={qr.path} fill="#000000" />
    </svg>
  );
}

export function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    void navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <Button size="sm" onClick={copy}>
      {copied ? "Copied" : label}
    </Button>
  );
}

const ErrorLine = ({ text }: { text?: string | null }) =>
  text ? (
    <p role="alert" className="text-sm text-danger" data-pairing-error="">
      {text}
    </p>
  ) : null;

const Sas = ({ sas }: { sas?: string }) => (
  <p className="font-mono text-2xl tracking-widest" data-sas="">
    {sas}
  </p>
);

export function minutesLeft(expiresAt: number | undefined, now: number): number {
  return Math.max(0, Math.ceil(((expiresAt ?? now) - now) / 60_000));
}

function useNow(everyMs: number): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(t);
  }, [everyMs]);
  return now;
}

export interface HostPanelProps {
  status: PairingStatus;
  onMatch: (match: boolean) => void;
  onCancel: () => void;
  onDone: () => void;
  // A team invite: its own texts, and the role choice beside the codes.
  team?: boolean;
  roleChoice?: ReactNode;
}

export function HostPairingPanel({ status, onMatch, onCancel, onDone, team, roleChoice }: HostPanelProps) {
  const now = useNow(10_000);
  if (status.step === "done") {
    return (
      <div className="flex flex-col gap-2" data-pairing="host-done">
        <p className="text-sm">{(status.joinerName || "The new device") + (team ? " joined the team." : " is paired.")}</p>
        <div>
          <Button variant="primary" onClick={onDone}>
            Done
          </Button>
        </div>
      </div>
    );
  }
  if (status.step === "confirm" || status.step === "adding") {
    return (
      <div className="flex flex-col gap-2" data-pairing="host-confirm">
        <p className="text-sm">{(status.joinerName || "A device") + (team ? " wants to join the team." : " wants to join your sync.") + " Check that it shows the same code:"}</p>
        <Sas sas={status.sas} />
        {team && roleChoice}
        <ErrorLine text={status.error} />
        <div className="flex gap-2">
          <Button variant="primary" loading={status.step === "adding"} disabled={!!status.error} onClick={() => onMatch(true)}>
            They match
          </Button>
          <Button disabled={status.step === "adding"} onClick={() => onMatch(false)}>
            They don't match
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2" data-pairing="host-waiting">
      {status.link && !status.error && (
        <>
          <PairingQr text={status.link} />
          <p className="text-sm">
            {team
              ? "The person joining opens Teams and chooses Join team, then scans the QR code or types the code."
              : "On a phone, scan the QR code. On a computer, open Cloud sync and backup, choose Pair with a code and type the code."}
          </p>
          <div className="flex items-center gap-2">
            <span className="font-mono text-lg" data-pairing-code="">
              {status.code}
            </span>
            <CopyButton text={status.code ?? ""} label="Copy code" />
          </div>
          <div className="flex items-center gap-2">
            <span className="truncate text-xs text-muted">{status.mailboxUrl}</span>
            <CopyButton text={status.link} label="Copy pairing link (code and mailbox address)" />
          </div>
          <p className="text-xs text-muted">{"Waiting for the other device · expires in " + minutesLeft(status.expiresAt, now) + " min"}</p>
          <p className="text-xs text-muted">Both devices need an up-to-date Quenvel. If the other device says this is not a valid code, update Quenvel on it first.</p>
        </>
      )}
      <ErrorLine text={status.error} />
      <div>
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </div>
  );
}

export const GUEST_DONE_TEXT =
  "This device is paired. Hosts, snippets and settings are syncing; the vault stays off until you turn it on under What to sync.";

function previewText(p: NonNullable<PairingStatus["preview"]>, mailboxHost: string, team: boolean): string {
  if (!team) return "Sync space of " + p.by + " on the mailbox " + mailboxHost + ". Devices in it: " + p.members.map((m) => m.name).join(", ");
  const members = p.members.map((m) => (m.role === "owner" ? m.name + " (owner)" : m.name)).join(", ");
  return "Team " + (p.name || "without a name") + ", invited by " + p.by + " on the mailbox " + mailboxHost + ". Members: " + members;
}

export function GuestPairingPanel({ status, onMatch, onCancel, onDone, team, doneText }: HostPanelProps & { doneText?: string }) {
  if (status.step === "done") {
    return (
      <div className="flex flex-col gap-2" data-pairing="guest-done">
        <p className="text-sm">{doneText ?? GUEST_DONE_TEXT}</p>
        <div>
          <Button variant="primary" onClick={onDone}>
            Done
          </Button>
        </div>
      </div>
    );
  }
  if (!status.sas || status.step === "joining") {
    return (
      <div className="flex flex-col gap-2" data-pairing="guest-joining">
        {status.error ? <ErrorLine text={status.error} /> : <p className="text-sm">Waiting for the other device to answer…</p>}
        <div>
          <Button onClick={onCancel}>Cancel</Button>
        </div>
      </div>
    );
  }
  const p = status.preview;
  return (
    <div className="flex flex-col gap-2" data-pairing="guest-confirm">
      {p && (
        <p className="text-sm" data-pairing-preview="">
          {previewText(p, status.mailboxHost ?? "", !!team)}
        </p>
      )}
      <p className="text-xs text-warning">
        {team
          ? "Continue only if you expected an invite to this team. Everyone listed can read what you share with it."
          : "Continue only if you recognise every device listed: they can read everything this device syncs. Vault sync stays off on this device until you turn it on."}
      </p>
      <p className="text-sm">Check that the other device shows the same code:</p>
      <Sas sas={status.sas} />
      <ErrorLine text={status.error} />
      {status.step === "confirm" ? (
        <div className="flex gap-2">
          <Button variant="primary" onClick={() => onMatch(true)}>
            They match
          </Button>
          <Button onClick={() => onMatch(false)}>They don't match</Button>
        </div>
      ) : (
        <>
          {!status.error && <p className="text-sm">Waiting for the other device to confirm…</p>}
          <div>
            <Button onClick={onCancel}>Cancel</Button>
          </div>
        </>
      )}
    </div>
  );
}
