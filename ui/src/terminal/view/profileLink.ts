// Ties the options hook to the terminal store: a session's saved host picks its terminal
// profile, and a change of the saved hosts sets every widget up again.
import { useTerminalStore } from "../store";
import { reapplyLastOptions } from "../widget/registry";
import { setSessionHostLookup } from "../widget/sessionOptions";

let linked = false;

export function linkProfilesToStore(): void {
  if (linked) return;
  linked = true;
  setSessionHostLookup((id) => {
    const st = useTerminalStore.getState();
    const hostId = (st.sessions[id] as { hostId?: unknown } | undefined)?.hostId;
    return typeof hostId === "string" ? st.savedHosts.find((h) => h.id === hostId) : undefined;
  });
  useTerminalStore.subscribe((st, prev) => {
    if (st.savedHosts !== prev.savedHosts) reapplyLastOptions();
  });
  reapplyLastOptions();
}
