// The "AI usage and limits" section of the Viruz settings, shown while that service is on.
import { Button, SectionHeader, Toggle } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { aiUsageSettings } from "../model/usageLimits";
import { AI_USAGE_SERVICE, setAiUsageSetting } from "../store/usageLimits";
import { openUsageDialog } from "../store/usage";

export function AiUsageSection() {
  const on = useServiceEnabled(AI_USAGE_SERVICE);
  const watch = useTerminalStore((st) => aiUsageSettings(st.settings).watchTerminals);
  const notify = useTerminalStore((st) => aiUsageSettings(st.settings).notifyOnReset);
  const retry = useTerminalStore((st) => aiUsageSettings(st.settings).autoRetry);
  if (!on) return null;
  return (
    <section id="zuziz-settings-ai-usage" className="flex flex-col gap-4" aria-label="AI usage and limits">
      <SectionHeader title="AI usage and limits" actions={<Button size="sm" onClick={() => openUsageDialog()}>Show usage</Button>} />
      <Toggle
        label="Watch terminals for usage limits"
        description="Shows a countdown when Claude Code, Codex or Gemini CLI report a usage limit"
        checked={watch}
        onChange={(v) => setAiUsageSetting("watchTerminals", v)}
      />
      <Toggle label="Notify when a limit resets" checked={notify} onChange={(v) => setAiUsageSetting("notifyOnReset", v)} />
      <Toggle
        label="Resend Viruz messages after a limit"
        description="When a provider's limit resets, Viruz asks again automatically"
        checked={retry}
        onChange={(v) => setAiUsageSetting("autoRetry", v)}
      />
    </section>
  );
}
