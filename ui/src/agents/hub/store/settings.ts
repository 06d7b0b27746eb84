// The agent hub's settings group as the hub's views read it.
import { useTerminalStore } from "../../../terminal/store";

export function hubSetting(key: string): unknown {
  const g = useTerminalStore.getState().settings?.agentHub;
  return g && typeof g === "object" ? (g as Record<string, unknown>)[key] : undefined;
}
