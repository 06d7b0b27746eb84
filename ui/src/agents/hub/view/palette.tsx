// The palette's entries of the agent hub.
import { Bot, History, LayoutDashboard, MessageSquarePlus, Monitor, ScrollText, SquareTerminal } from "lucide-react";
import type { ReactNode } from "react";
import type { PaletteEntry } from "../../../shell/model/palette";
import { shortcutKeys } from "../../../shell/store/shortcuts";
import { useTerminalStore } from "../../../terminal/store";
import { needsYouCount } from "../../model/records";
import { agentRecord, agentRecords } from "../../store/records";
import { openComposer, openDashboard, useHub } from "../store/dashboard";
import { toggleFocusView } from "./SessionChips";

export function hubPaletteEntries(): PaletteEntry<ReactNode, ReactNode>[] {
  const n = needsYouCount(agentRecords());
  const entries: PaletteEntry<ReactNode, ReactNode>[] = [
    {
      id: "agent-dashboard",
      group: "Tools",
      title: "Agent dashboard",
      subtitle: n > 0 ? n + " need you" : undefined,
      keywords: "agents ai claude codex gemini status hub overview",
      icon: <LayoutDashboard />,
      shortcut: shortcutKeys("agent-dashboard"),
      run: () => openDashboard({ tab: "agents" }),
    },
    { id: "agent-needs-you", group: "Tools", title: "Agents that need you", icon: <Bot />, run: () => openDashboard({ tab: "agents", filter: "attention" }) },
    { id: "agent-resume", group: "Tools", title: "Resume agent work", icon: <History />, run: () => openDashboard({ tab: "resume" }) },
    { id: "agent-transcripts", group: "Tools", title: "Agent transcripts", icon: <ScrollText />, run: () => openDashboard({ tab: "transcripts" }) },
  ];
  const id = useTerminalStore.getState().activeSessionId;
  const r = id ? agentRecord(id) : undefined;
  if (id && r && r.status !== "exited") {
    const focus = useHub.getState().focusView[id] === true;
    entries.push(
      { id: "agent-compose", group: "Tools", title: "Compose a prompt", subtitle: r.name, icon: <MessageSquarePlus />, shortcut: shortcutKeys("agent-composer"), run: () => openComposer(id) },
      { id: "agent-focus-view", group: "Tools", title: focus ? "Show terminal" : "Show focus view", icon: focus ? <SquareTerminal /> : <Monitor />, run: () => toggleFocusView(id) },
    );
  }
  return entries;
}
