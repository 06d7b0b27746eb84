// The worktrees tab: one section per host and repository, each worktree with its status and
// actions.
import { useState } from "react";
import { Badge, Button, EmptyState } from "../../../kit/ui";
import { dialogs } from "../../../shell/store/dialogs";
import { useTerminalStore } from "../../../terminal/store";
import type { Worktree } from "../model/records";
import { openPlan, openReview, openWorktree, refreshWorktrees, removeWorktree, setDraft, useWorkflows } from "../store/workflows";
import { StatusChip } from "./StatusChip";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function showFailure(title: string, e: unknown): Promise<void> {
  await dialogs.alert({ title, message: errorText(e), type: "error" });
}

export function reviewWorktree(w: Worktree): void {
  openReview({ hostId: w.hostId, path: w.path, worktreeId: w.id, agentSessionId: w.sessionId, label: w.branch || w.path });
}

function sections(worktrees: Worktree[]): { key: string; title: string; items: Worktree[] }[] {
  const map = new Map<string, { key: string; title: string; items: Worktree[] }>();
  for (const w of worktrees) {
    const key = w.hostId + "\n" + w.repoPath;
    if (!map.has(key)) map.set(key, { key, title: `${w.hostLabel}:${w.repoPath}`, items: [] });
    map.get(key)!.items.push(w);
  }
  for (const s of map.values()) s.items.sort((a, b) => Number(!!b.isMain) - Number(!!a.isMain) || b.createdAt - a.createdAt);
  return [...map.values()];
}

export function WorktreesTab() {
  const worktrees = useWorkflows((s) => s.worktrees);
  const [checking, setChecking] = useState(false);
  const newWorktree = () => setDraft({});
  if (worktrees.length === 0)
    return (
      <EmptyState
        title="No worktrees yet"
        description="Run agents in parallel: each gets its own branch and folder on the host, and its own terminal."
        action={<Button variant="primary" onClick={newWorktree}>New worktree</Button>}
      />
    );
  const refresh = async () => {
    setChecking(true);
    try {
      const messages = await refreshWorktrees();
      if (messages.length > 0) await dialogs.alert({ title: "Some worktrees were not checked", message: messages.join("\n"), type: "warning" });
    } finally {
      setChecking(false);
    }
  };
  return (
    <div className="flex flex-col gap-4" data-workflows-tab="worktrees">
      <div className="flex items-center justify-between gap-2">
        <p className="text-xs text-muted">Each agent works on its own branch in its own folder.</p>
        <div className="flex gap-2">
          <Button size="sm" loading={checking} onClick={() => void refresh()}>
            {checking ? "Checking worktrees on your hosts" : "Refresh"}
          </Button>
          <Button size="sm" variant="primary" onClick={newWorktree}>New worktree</Button>
        </div>
      </div>
      {sections(worktrees).map((s) => (
        <section key={s.key} aria-label={s.title} className="flex flex-col gap-1">
          <h3 className="truncate font-mono text-xs text-muted">{s.title}</h3>
          {s.items.map((w) => <WorktreeRow key={w.id} w={w} />)}
        </section>
      ))}
    </div>
  );
}

function WorktreeRow({ w }: { w: Worktree }) {
  const busy = useWorkflows((s) => s.busy[w.id]);
  const open = useTerminalStore((s) => !!(w.sessionId && s.sessions[w.sessionId]));
  return (
    <div className="flex flex-col gap-1 rounded-md border border-line px-3 py-2" data-worktree={w.branch || w.path}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-mono text-sm text-fg">{w.branch || "(detached)"}</span>
        {w.isMain && <Badge>main folder</Badge>}
        {w.missing && <Badge tone="danger">missing</Badge>}
        {!!w.dirty && <Badge tone="warning">{w.dirty} changed</Badge>}
        {w.tmuxName && (
          <span title={"tmux session " + w.tmuxName}>
            <Badge mono>tmux</Badge>
          </span>
        )}
        <span className="ml-auto">{busy ? <Badge>{busy}</Badge> : <StatusChip sessionId={w.sessionId} />}</span>
      </div>
      <p className="truncate font-mono text-xs text-subtle">
        {w.path}
        {w.prompt ? " · " + w.prompt : ""}
      </p>
      <div className="flex flex-wrap gap-1">
        <Button size="sm" variant="ghost" onClick={() => void openWorktree(w.id).catch((e) => showFailure("Couldn't open the terminal", e))}>
          {open ? "Show terminal" : "Open terminal"}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => reviewWorktree(w)}>Review changes</Button>
        <Button size="sm" variant="ghost" disabled={!open} onClick={() => w.sessionId && openPlan(w.sessionId)}>Review plan</Button>
        <Button
          size="sm"
          variant="ghost"
          disabled={!!busy}
          title={w.isMain ? "The main folder can't be removed" : undefined}
          onClick={() => void removeWorktree(w.id)}
        >
          Remove worktree
        </Button>
      </div>
    </div>
  );
}
