// The strips under a pane's header: a lost connection that is being retried, a session that
// ended, and the offer to save a quick-connect address as a host.
import { useState } from "react";
import { Button } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../store";
import type { Session } from "../model/records";

const DEFAULT_RECONNECT_S = 5;

export function reconnectingText(s: Pick<Session, "reconnectWaitingForNetwork" | "reconnectCountdown" | "reconnectIntervalSec" | "reconnectAttempts">): string {
  if (s.reconnectWaitingForNetwork) return "Connection lost. Waiting for the network…";
  const seconds = s.reconnectCountdown ?? s.reconnectIntervalSec ?? DEFAULT_RECONNECT_S;
  return "Connection lost. Reconnecting in " + seconds + "s (attempt " + ((s.reconnectAttempts ?? 0) + 1) + ")";
}

export function quickConnectOffer(s: Pick<Session, "username" | "host" | "port">): string {
  const host = s.host.includes(":") ? "[" + s.host + "]" : s.host;
  const target = s.username + "@" + host + (s.port && s.port !== 22 ? ":" + s.port : "");
  return "Connected with quick connect. Save " + target + " as a host to connect in one click next time.";
}

// The text keeps a readable width: in a narrow pane the buttons wrap under it.
const strip = "flex shrink-0 flex-wrap items-center gap-2 border-b border-line px-3 py-1.5 text-xs";
const message = "min-w-0 flex-[1_1_16rem]";

// Quick-connect offers dismissed in this page's life.
const dismissed = new Set<string>();

export function PaneBanners({ sessionId }: { sessionId: string }) {
  const s = useTerminalStore((st) => st.sessions[sessionId]);
  const [, redraw] = useState(0);
  if (!s) return null;
  const store = useTerminalStore.getState();
  if (s.status === "reconnecting")
    return (
      <div role="status" data-pane-banner="reconnecting" className={strip + " bg-warning/15 text-fg"}>
        <span className={message}>{reconnectingText(s)}</span>
        <Button size="sm" variant="ghost" onClick={() => store.cancelAutoReconnect(sessionId)}>
          Stop
        </Button>
        <Button size="sm" onClick={() => store.reconnectSession(sessionId)}>
          Reconnect now
        </Button>
      </div>
    );
  if (s.status === "disconnected")
    return (
      <div role="status" data-pane-banner="disconnected" className={strip + " bg-danger/10 text-fg"}>
        {isDesktop() ? (
          <>
            <span className={message}>Disconnected. Details are in the terminal.</span>
            <Button size="sm" onClick={() => store.reconnectSession(sessionId)}>
              Reconnect
            </Button>
          </>
        ) : (
          <span className={message}>Terminal sessions need the Quenvel desktop app.</span>
        )}
      </div>
    );
  if (s.status === "connected" && s.hostId.startsWith("quick-") && !dismissed.has(sessionId))
    return (
      <div data-pane-banner="quick-connect" className={strip + " bg-surface text-fg"}>
        <span className={message}>{quickConnectOffer(s)}</span>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            dismissed.add(sessionId);
            redraw((n) => n + 1);
          }}
        >
          Not now
        </Button>
        <Button
          size="sm"
          onClick={() => {
            dismissed.add(sessionId);
            redraw((n) => n + 1);
            void store.addHost({ name: s.host, host: s.host, port: s.port, username: s.username, authType: "agent" });
          }}
        >
          Save as host
        </Button>
      </div>
    );
  return null;
}
