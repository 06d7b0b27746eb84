// The command histories the history search reads: every open session's, every host's smart
// history and the imported library, each with the label the results show.
import { useTerminalStore } from "../../terminal/store";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { hostKeyOf } from "../../smartinput/model/smartHistory";
import { smartHistory } from "../../smartinput/store/history";
import type { HistorySource } from "../model/historySearch";

export function historySources(): HistorySource[] {
  const s = useTerminalStore.getState();
  const label = (id: string) => sessionLabel(s.sessions[id], s.savedHosts.find((h) => h.id === s.sessions[id]?.hostId)?.name);
  const open = Object.values(s.sessions).sort((a, b) => Number(b.id === s.activeSessionId) - Number(a.id === s.activeSessionId));
  const sources: HistorySource[] = open.map((x) => ({ label: label(x.id), commands: x.history ?? [] }));
  for (const [key, h] of Object.entries(smartHistory())) {
    const holder = open.find((x) => hostKeyOf(x) === key);
    sources.push({ label: holder ? label(holder.id) : key === "local" ? "This computer" : key, commands: h.commands });
  }
  sources.push({ label: "Imported", commands: s.globalHistory ?? [] });
  return sources;
}
