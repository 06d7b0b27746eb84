// The sessions kept running in the background: in no workspace and not a project folder,
// each with what a list shows of it, sorted by label.
import { sessionLabel, type SessionLike } from "../../shell/model/layout/sessionInfo";

export type BackgroundTone = "success" | "warning" | "danger";

export interface BackgroundSession {
  id: string;
  hostId: string;
  label: string;
  address: string;
  tone: BackgroundTone;
  live: boolean;
  status: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const byLabel = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function sessionAddress(s: SessionLike): string {
  const user = text(s.username);
  const port = typeof s.port === "number" && s.port !== 22 ? ":" + s.port : "";
  return (user ? user + "@" : "") + text(s.host) + port;
}

export function backgroundState(s: SessionLike): { tone: BackgroundTone; live: boolean; status: string } {
  switch (s.status) {
    case "connected":
      return s.isProcessing === true || !!s.activeAgent ? { tone: "success", live: true, status: "Running" } : { tone: "success", live: false, status: "Connected" };
    case "connecting":
      return { tone: "warning", live: false, status: "Connecting" };
    case "reconnecting": {
      const n = s.reconnectCountdown;
      const status =
        s.reconnectWaitingForNetwork === true ? "Waiting for the network" : typeof n === "number" ? "Reconnecting in " + n + "s" : "Reconnecting";
      return { tone: "warning", live: false, status };
    }
    default:
      return { tone: "danger", live: false, status: "Disconnected" };
  }
}

export function backgroundSessions(
  sessions: Readonly<Record<string, SessionLike>>,
  workspaces: readonly { sessionIds: readonly string[] }[],
  savedHosts: readonly { id: string; name?: string }[],
): BackgroundSession[] {
  const placed = new Set(workspaces.flatMap((w) => w.sessionIds));
  return Object.values(sessions)
    .filter((s) => !placed.has(s.id) && s.isLocalFolder !== true)
    .map((s) => {
      const hostId = text(s.hostId);
      const host = savedHosts.find((h) => h.id === hostId);
      return { id: s.id, hostId, label: sessionLabel(s, host?.name), address: sessionAddress(s), ...backgroundState(s) };
    })
    .sort((a, b) => byLabel.compare(a.label, b.label) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
