// The "Agent workflows" section of the Viruz settings, shown while that service is on: whether
// Viruz sees every open session and may propose steps for any of them.
import { SectionHeader, Toggle } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { AGENT_WORKFLOWS_SERVICE, acrossSessionsSetting, setAcrossSessions } from "../store/crossSession";

export function AgentWorkflowsSection() {
  const on = useServiceEnabled(AGENT_WORKFLOWS_SERVICE);
  const across = useTerminalStore((s) => acrossSessionsSetting(s.settings));
  if (!on) return null;
  return (
    <section id="zuziz-settings-agent-workflows" className="flex flex-col gap-4" aria-label="Agent workflows">
      <SectionHeader title="Agent workflows" description="Viruz options added by this service" />
      <Toggle
        label="Viruz across sessions"
        description="Viruz sees every open session and can propose steps for any of them; each step shows its session and still needs your confirmation"
        checked={across}
        onChange={setAcrossSessions}
      />
    </section>
  );
}
