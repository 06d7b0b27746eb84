// The session's sign-in chip (how it signed in; opens the connection security view) and the
// banner that offers to keep what signed in. The terminal pane mounts both for a session.
import { useState } from "react";
import { CircleHelp, Fingerprint, Hash, KeyRound, LockOpen, RectangleEllipsis } from "lucide-react";
import { Button } from "../../kit/ui";
import { describeSignIn, type AuthMethodUsed, type SignInDescription } from "../model/prompts";
import { useSecurityDialog } from "../store/securityDialog";
import { offerTexts, type AuthOffer } from "../store/offers";

const ICONS: Record<SignInDescription["icon"], typeof KeyRound> = {
  none: LockOpen,
  key: KeyRound,
  password: RectangleEllipsis,
  code: Hash,
  agent: Fingerprint,
  unknown: CircleHelp,
};

export function SignInChip({ sessionId, authMethod }: { sessionId: string; authMethod: AuthMethodUsed }) {
  const d = describeSignIn(authMethod);
  const Icon = ICONS[d.icon];
  return (
    <button
      type="button"
      data-sign-in-chip={d.icon}
      title={d.detail}
      onClick={() => useSecurityDialog.getState().openSecurity(sessionId)}
      className="inline-flex h-5 items-center gap-1 rounded-sm border border-line bg-elevated px-1.5 text-2xs text-muted hover:text-fg"
    >
      <Icon className="size-3" aria-hidden="true" />
      {d.short}
    </button>
  );
}

export function AuthOfferBanner({
  offer,
  hostLabel,
  connected,
  onAccept,
  onDismiss,
}: {
  offer: AuthOffer | null | undefined;
  hostLabel: string;
  connected: boolean;
  onAccept: () => Promise<string | null>;
  onDismiss: (forThisHost: boolean) => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (!offer || !connected) return null;
  const t = offerTexts(offer, hostLabel);
  const accept = async () => {
    setBusy(true);
    try {
      setError(await onAccept());
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div role="status" data-auth-offer={offer.kind} className="flex flex-wrap items-center gap-2 border-b border-line bg-elevated px-3 py-1.5 text-xs">
      {/* A readable width first: in a narrow pane the buttons wrap under the text. */}
      <span className="min-w-0 flex-[1_1_16rem] text-fg">{t.message}</span>
      {error && <span className="min-w-0 flex-[1_1_16rem] text-danger">{error}</span>}
      <Button size="sm" variant="primary" loading={busy} onClick={() => void accept()}>
        {t.action}
      </Button>
      <Button size="sm" variant="ghost" onClick={() => onDismiss(true)}>
        Don’t ask for this host
      </Button>
      <Button size="sm" variant="ghost" onClick={() => onDismiss(false)}>
        Not now
      </Button>
    </div>
  );
}
