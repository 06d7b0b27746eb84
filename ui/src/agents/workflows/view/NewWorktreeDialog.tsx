// The new-worktree dialog, also the dispatch of a task: host, repository, task, branch, start
// point, folder, agent and tmux, with the lines it will run.
import { useState } from "react";
import { Button, Dialog, Field, Input, Select, Textarea, Toggle } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { commandFor, LAUNCH_KINDS } from "../../model/launch";
import { branchError, defaultBranch, defaultFolder, recordId, tmuxName } from "../model/names";
import { hostLabelOf, sshHosts } from "../store/session";
import { createWorktree, setDraft, useWorkflows, type WorktreeDraft } from "../store/workflows";

export function NewWorktreeDialog() {
  const draft = useWorkflows((s) => s.draft);
  if (!draft) return null;
  return <NewWorktreeForm draft={draft} />;
}

function initialHost(draft: WorktreeDraft): string {
  const hosts = sshHosts();
  const t = useTerminalStore.getState();
  const has = (id: string | undefined) => !!id && hosts.some((h) => h.id === id);
  if (has(draft.hostId)) return draft.hostId!;
  const active = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  if (has(active?.hostId)) return active!.hostId;
  const newest = [...useWorkflows.getState().worktrees].sort((a, b) => b.createdAt - a.createdAt).find((w) => !w.discovered);
  if (has(newest?.hostId)) return newest!.hostId;
  return hosts[0]?.id ?? "";
}

function initialRepository(draft: WorktreeDraft, hostId: string): string {
  if (draft.repository) return draft.repository;
  const newest = [...useWorkflows.getState().worktrees].sort((a, b) => b.createdAt - a.createdAt).find((w) => !w.discovered);
  return newest && newest.hostId === hostId ? newest.repoPath : "";
}

function NewWorktreeForm({ draft }: { draft: WorktreeDraft }) {
  const hosts = useTerminalStore((s) => s.savedHosts).filter((h) => h.protocol !== "serial" && h.protocol !== "telnet");
  const [hostId, setHostId] = useState(() => initialHost(draft));
  const [repository, setRepository] = useState(() => initialRepository(draft, initialHost(draft)));
  const [prompt, setPrompt] = useState(draft.prompt ?? "");
  const [branch, setBranch] = useState<string | null>(draft.branch ?? null);
  const [base, setBase] = useState("");
  const [folder, setFolder] = useState<string | null>(null);
  const [agent, setAgent] = useState("claude");
  const [custom, setCustom] = useState("");
  const [useTmux, setUseTmux] = useState(true);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shownBranch = branch ?? defaultBranch(prompt);
  const shownFolder = folder ?? defaultFolder(repository, shownBranch);
  const branchProblem = branchError(shownBranch.trim());
  const showProblem = branch !== null || prompt.trim() !== "";
  const host = hosts.find((h) => h.id === hostId);
  const command = agent === "custom" ? custom.trim() || "<custom command>" : commandFor(agent, prompt, "interactive", custom);
  const [id] = useState(() => recordId("wt", Date.now()));
  const name = tmuxName(shownBranch, id);
  const ready = !!host && repository.trim() !== "" && shownFolder.trim() !== "" && !branchProblem && (agent !== "custom" || custom.trim() !== "");
  const close = () => !working && setDraft(null);
  const create = async () => {
    if (!ready || working) return;
    setWorking(true);
    setError(null);
    try {
      await createWorktree({ id, hostId, repository, branch: shownBranch, base, folder: shownFolder, agent, customCommand: custom, prompt, useTmux, taskId: draft.taskId });
      setDraft(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setWorking(false);
    }
  };
  return (
    <Dialog
      open
      onClose={close}
      title={draft.taskId ? "Dispatch task to an agent" : "New agent worktree"}
      description="A new branch and folder for one agent, so agents don't touch each other's files"
      size="lg"
      panelAttributes={{ "data-new-worktree": "" }}
      footerStart={error ? <p className="text-xs text-danger" role="alert">{error}</p> : undefined}
      footer={
        <>
          <Button onClick={close} disabled={working}>Cancel</Button>
          <Button variant="primary" type="submit" form="new-worktree-form" disabled={!ready} loading={working}>
            {working ? "Creating the worktree" : "Create and start"}
          </Button>
        </>
      }
    >
      <form
        id="new-worktree-form"
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <Field label="Host" htmlFor="wt-host" hint={hosts.length === 0 ? "Save an SSH host first" : undefined}>
          {hosts.length === 0 ? (
            <p className="text-sm text-muted">No saved hosts</p>
          ) : (
            <Select id="wt-host" value={hostId} onChange={(e) => setHostId(e.target.value)}>
              {hosts.map((h) => (
                <option key={h.id} value={h.id}>{(h.name ?? "").trim() || hostLabelOf(h)}</option>
              ))}
            </Select>
          )}
        </Field>
        <Field label="Repository" htmlFor="wt-repo" hint="A folder inside the git repository">
          <Input id="wt-repo" mono value={repository} onChange={(e) => setRepository(e.target.value)} placeholder="~/app" />
        </Field>
        <Field label="Task for the agent" htmlFor="wt-task" hint="Sent as the agent's first prompt. Optional.">
          <Textarea id="wt-task" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        </Field>
        <div className="grid grid-cols-2 gap-3">
          <Field label="New branch" htmlFor="wt-branch" error={showProblem ? branchProblem : undefined}>
            <Input id="wt-branch" mono value={shownBranch} onChange={(e) => setBranch(e.target.value)} />
          </Field>
          <Field label="Start from" htmlFor="wt-base" hint="Branch or commit. Empty = the repository's current branch.">
            <Input id="wt-base" mono value={base} onChange={(e) => setBase(e.target.value)} />
          </Field>
        </div>
        <Field label="Worktree folder" htmlFor="wt-folder">
          <Input id="wt-folder" mono value={shownFolder} onChange={(e) => setFolder(e.target.value)} />
        </Field>
        <Field label="Agent" htmlFor="wt-agent">
          <Select id="wt-agent" value={agent} onChange={(e) => setAgent(e.target.value)}>
            {LAUNCH_KINDS.map((k) => (
              <option key={k.id} value={k.id}>{k.name}</option>
            ))}
          </Select>
        </Field>
        {agent === "custom" && (
          <Field label="Command" htmlFor="wt-custom" hint="{prompt} is replaced by the quoted task">
            <Input id="wt-custom" mono value={custom} onChange={(e) => setCustom(e.target.value)} />
          </Field>
        )}
        <Toggle
          label="Run inside tmux"
          description="The agent keeps running when the connection drops; opening the worktree reattaches. Used when tmux is installed on the host."
          checked={useTmux}
          onChange={setUseTmux}
        />
        {host && (
          <div className="rounded-md border border-line bg-elevated p-2" data-worktree-preview="">
            <p className="mb-1 text-xs text-muted">Runs on {hostLabelOf(host)}</p>
            <pre className="whitespace-pre-wrap break-all font-mono text-xs text-fg">
              {[
                "cd " + repository.trim(),
                "git worktree add -b " + shownBranch.trim() + " " + shownFolder.trim() + (base.trim() ? " " + base.trim() : ""),
                useTmux ? `tmux new-session -A -s ${name}   # in ${shownFolder.trim()}` : "cd " + shownFolder.trim(),
                command,
              ].join("\n")}
            </pre>
          </div>
        )}
      </form>
    </Dialog>
  );
}
