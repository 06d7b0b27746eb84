// Settings > AI > Agent hub: "Exact status (hooks)", the hosts set up and the way to set one up.
import { Button } from "../../kit/ui";
import { Setting } from "../../shell/view/settings/common";
import { useTerminalStore } from "../../terminal/store";
import { AGENT_INFO } from "../exactStatus/model/hookScript";
import { type HostSummary, openExactStatus } from "../exactStatus/store/exactStatus";
import { isRemote } from "../store/launch";

const NONE: Record<string, HostSummary> = {};

export function ExactStatusSettings() {
  const hosts = useTerminalStore((s) => (s.settings.agentHub as { exactStatusHosts?: Record<string, HostSummary> } | undefined)?.exactStatusHosts ?? NONE);
  const saved = useTerminalStore((s) => s.savedHosts);
  const active = useTerminalStore((s) => (s.activeSessionId ? s.sessions[s.activeSessionId] : undefined));
  const usable = !!active && active.status === "connected" && active.protocol !== "telnet" && active.protocol !== "serial" && isRemote(active);
  const summary = active && Object.hasOwn(hosts, active.hostId) ? hosts[active.hostId] : undefined;
  return (
    <Setting id="agent-exact-status">
      <h3 className="font-medium">Exact status (hooks)</h3>
      <p className="text-xs text-muted">
        Claude Code, Codex, Gemini CLI and OpenCode can report their status through small hooks on the host, so it stays right when their screens change. Opt in per host; you see every change before
        it is written, and it can be removed.
      </p>
      {Object.keys(hosts).length > 0 && (
        <ul className="text-xs">
          {Object.entries(hosts).map(([id, h]) => (
            <li key={id}>
              {saved.find((x) => x.id === id)?.name ?? "Deleted host"}: {h.agents.map((a) => AGENT_INFO[a]?.name ?? a).join(", ")}
              {h.hostAlerts ? " · host alerts" : ""}
            </li>
          ))}
        </ul>
      )}
      <div>
        <Button size="sm" disabled={!usable} title={usable ? undefined : "Open a connected SSH session to the host first."} onClick={() => active && openExactStatus(active.id)}>
          {summary ? "Change on this host" : "Set up on this host"}
        </Button>
        {!usable && <p className="text-xs text-muted">Open a connected SSH session to the host first.</p>}
      </div>
    </Setting>
  );
}
