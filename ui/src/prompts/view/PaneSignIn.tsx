// The pane's sign-in pieces, bound to the terminal store: the chip in its header and the offer
// banner above its terminal.
import type { SavedHost } from "../../hosts/model/normalise";
import type { AuthMethodUsed } from "../model/prompts";
import { useTerminalStore } from "../../terminal/store";
import type { AuthOffer } from "../store/offers";
import { AuthOfferBanner, SignInChip } from "./SignInParts";
import { hostLabel, type SignInHost } from "../../hosts/model/signIn";

export function PaneSignInChip({ sessionId }: { sessionId: string }) {
  const method = useTerminalStore((s) => s.sessions[sessionId]?.authMethod) as AuthMethodUsed | undefined;
  if (!method || typeof method !== "object") return null;
  return <SignInChip sessionId={sessionId} authMethod={method} />;
}

export function PaneAuthOffer({ sessionId }: { sessionId: string }) {
  const offer = useTerminalStore((s) => s.sessions[sessionId]?.authOffer) as AuthOffer | null | undefined;
  const connected = useTerminalStore((s) => s.sessions[sessionId]?.status === "connected");
  const host = useTerminalStore((s) => {
    const id = s.sessions[sessionId]?.hostId;
    return s.savedHosts.find((h) => h.id === id);
  }) as SavedHost | undefined;
  if (!offer) return null;
  return (
    <AuthOfferBanner
      key={offer.kind}
      offer={offer}
      hostLabel={host ? hostLabel(host as SignInHost) : ""}
      connected={connected}
      onAccept={() => useTerminalStore.getState().acceptAuthOffer(sessionId)}
      onDismiss={(forThisHost) => useTerminalStore.getState().dismissAuthOffer(sessionId, forThisHost)}
    />
  );
}
