// The palette's entries of the agent workflows service.
import { FileDiff, GitBranch, ListChecks, Workflow } from "lucide-react";
import type { ReactNode } from "react";
import type { PaletteEntry } from "../../../shell/model/palette";
import { dialogs } from "../../../shell/store/dialogs";
import { useTerminalStore } from "../../../terminal/store";
import { openPlan, openReview, setDraft, show, useWorkflows } from "../store/workflows";
import { savedHost } from "../store/session";

export const OPEN_SESSION_FIRST = "Open a connected SSH session in the repository first.";

// The active session when it is a connected shell on a saved host.
function activeHostSession() {
  const t = useTerminalStore.getState();
  const s = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  if (!s || s.status !== "connected" || s.protocol || s.isLocalFolder || !savedHost(s.hostId)) return undefined;
  return s;
}

export async function reviewActiveFolder(): Promise<void> {
  const s = activeHostSession();
  if (!s) {
    await dialogs.alert({ title: "Review changes", message: OPEN_SESSION_FIRST });
    return;
  }
  const w = useWorkflows.getState().worktrees.find((x) => x.sessionId === s.id);
  if (w) {
    openReview({ hostId: w.hostId, path: w.path, worktreeId: w.id, agentSessionId: s.id, label: w.branch || w.path });
    return;
  }
  const folder = await dialogs.prompt({
    title: "Review changes in this folder",
    message: "Folder of the git repository or worktree on this host",
    inputLabel: "Folder",
    defaultValue: (s.projectPath || s.currentWorkingDirectory || "~").trim() || "~",
    confirmText: "Review",
  });
  if (folder === null || folder.trim() === "") return;
  openReview({ hostId: s.hostId, path: folder.trim(), agentSessionId: s.id, label: folder.trim() });
}

export function workflowPaletteEntries(): PaletteEntry<ReactNode, ReactNode>[] {
  const t = useTerminalStore.getState();
  const active = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  const entries: PaletteEntry<ReactNode, ReactNode>[] = [
    { id: "workflows-open", group: "Tools", title: "Agent workflows", keywords: "worktrees tasks board schedules cron agents parallel", icon: <Workflow />, run: () => show() },
    { id: "workflows-new-worktree", group: "Tools", title: "New agent worktree", keywords: "git branch agent parallel dispatch", icon: <GitBranch />, run: () => setDraft({}) },
    { id: "workflows-review", group: "Tools", title: "Review changes in this folder", keywords: "diff git commit push pull request", icon: <FileDiff />, run: () => void reviewActiveFolder() },
  ];
  if (active)
    entries.push({ id: "workflows-plan", group: "Tools", title: "Review the agent's plan", keywords: "plan approve revise todo", icon: <ListChecks />, run: () => openPlan(active.id) });
  return entries;
}
