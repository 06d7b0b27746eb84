// The agent hub's control of the phone bridge: the switch, where the bridge stands, and what the
// phone's replies came to.
import { Button, Toggle } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { clearBridgeLog, setShowOnPhone, useAgentBridge, type AgentBridgeState } from "../store/bridgeService";

export function bridgeStatusText(s: Pick<AgentBridgeState, "status" | "detail" | "lastPublishAt">): string {
  if (s.status === "on") return s.lastPublishAt ? "On. Last update sent at " + new Date(s.lastPublishAt).toLocaleTimeString() + "." : "On.";
  return s.status === "off" ? "" : s.detail;
}

export function PhoneBridgeSettings() {
  const on = useTerminalStore((s) => {
    const hub = s.settings.agentHub as { showOnPhone?: unknown } | undefined;
    return hub?.showOnPhone === true;
  });
  const status = useAgentBridge((s) => s.status);
  const detail = useAgentBridge((s) => s.detail);
  const lastPublishAt = useAgentBridge((s) => s.lastPublishAt);
  const log = useAgentBridge((s) => s.log);
  const line = on ? bridgeStatusText({ status, detail, lastPublishAt }) : "";
  return (
    <div data-setting-id="agent-phone" className="flex flex-col gap-2">
      <Toggle
        label="Show agents on my phone"
        description="Your paired phone sees the agents here, with secrets hidden, and can answer them."
        checked={on}
        onChange={setShowOnPhone}
      />
      {line ? (
        <p className="text-xs text-muted" data-phone-bridge-status={status}>
          {line}
        </p>
      ) : null}
      {log.length ? (
        <div className="flex flex-col gap-1" data-phone-bridge-log="">
          <div className="flex items-center justify-between">
            <p className="text-xs font-medium">Replies from your phone</p>
            <Button size="sm" onClick={clearBridgeLog}>
              Clear
            </Button>
          </div>
          <ul className="flex flex-col gap-0.5">
            {log.map((e, i) => (
              <li key={e.at + ":" + i} className={e.kind === "applied" ? "text-xs" : "text-xs text-muted"} data-phone-bridge-entry={e.kind}>
                {new Date(e.at).toLocaleTimeString() + " " + e.text}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
