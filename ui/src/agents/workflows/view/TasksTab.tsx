// The task board: four columns of cards that follow their agents once dispatched.
import { useState, type DragEvent } from "react";
import { Badge, Button, Input } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { COLUMNS, type Task, type TaskColumn } from "../model/records";
import { defaultBranch } from "../model/names";
import { addTask, askDeleteTask, editTask, moveTask } from "../store/board";
import { openWorktree, setDraft, useWorkflows } from "../store/workflows";
import { StatusChip } from "./StatusChip";
import { reviewWorktree, showFailure } from "./WorktreesTab";

export const TASK_DRAG_TYPE = "text/x-quenvel-task";

export function TasksTab() {
  const tasks = useWorkflows((s) => s.tasks);
  const [over, setOver] = useState<TaskColumn | null>(null);
  const drop = (column: TaskColumn) => (e: DragEvent) => {
    e.preventDefault();
    setOver(null);
    const id = e.dataTransfer.getData(TASK_DRAG_TYPE);
    if (id && tasks.some((t) => t.id === id)) moveTask(id, column);
  };
  return (
    <div className="flex flex-col gap-3" data-workflows-tab="tasks">
      <p className="text-xs text-muted">
        Dispatch a task to an agent to give it its own worktree. Its card then follows the agent: working moves it to In progress, finished moves it to Review.
      </p>
      <div className="grid grid-cols-4 gap-2">
        {COLUMNS.map((c, i) => {
          const mine = tasks.filter((t) => t.column === c.id);
          return (
            <section
              key={c.id}
              aria-label={c.label}
              data-task-column={c.id}
              className={"flex min-h-40 flex-col gap-2 rounded-md border p-2 " + (over === c.id ? "border-accent" : "border-line")}
              onDragOver={(e) => {
                if (!e.dataTransfer.types.includes(TASK_DRAG_TYPE)) return;
                e.preventDefault();
                setOver(c.id);
              }}
              onDragLeave={() => setOver(null)}
              onDrop={drop(c.id)}
            >
              <h3 className="text-xs font-medium text-muted">
                {c.label} <span className="text-subtle">{mine.length}</span>
              </h3>
              {c.id === "todo" && <AddTask />}
              {mine.map((t) => <TaskCard key={t.id} task={t} index={i} />)}
            </section>
          );
        })}
      </div>
    </div>
  );
}

function AddTask() {
  const [text, setText] = useState("");
  return (
    <Input
      aria-label="Add a task"
      placeholder="Add a task"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key !== "Enter") return;
        e.preventDefault();
        if (addTask(text)) setText("");
      }}
    />
  );
}

function TaskCard({ task, index }: { task: Task; index: number }) {
  const worktree = useWorkflows((s) => (task.worktreeId ? s.worktrees.find((w) => w.id === task.worktreeId) : undefined));
  const open = useTerminalStore((s) => !!(worktree?.sessionId && s.sessions[worktree.sessionId]));
  const dispatch = () => {
    const prompt = task.title + (task.notes ? "\n\n" + task.notes : "");
    setDraft({ prompt, branch: defaultBranch(task.title), taskId: task.id });
  };
  return (
    <article
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData(TASK_DRAG_TYPE, task.id);
        e.dataTransfer.effectAllowed = "move";
      }}
      data-task={task.title}
      className="flex flex-col gap-1 rounded-md border border-line bg-elevated p-2"
    >
      <p className="text-sm text-fg">{task.title}</p>
      {task.notes && <p className="line-clamp-3 whitespace-pre-wrap text-xs text-muted">{task.notes}</p>}
      {worktree && (
        <div className="flex flex-wrap items-center gap-1">
          <Badge mono>{worktree.branch || "(detached)"}</Badge>
          <StatusChip sessionId={worktree.sessionId} />
        </div>
      )}
      <div className="flex flex-wrap gap-1">
        <Button size="sm" variant="ghost" disabled={index === 0} onClick={() => moveTask(task.id, COLUMNS[index - 1].id)}>Move left</Button>
        <Button size="sm" variant="ghost" disabled={index === COLUMNS.length - 1} onClick={() => moveTask(task.id, COLUMNS[index + 1].id)}>Move right</Button>
        {!worktree && task.column !== "done" && <Button size="sm" variant="ghost" onClick={dispatch}>Dispatch to an agent</Button>}
        {worktree && (
          <>
            <Button size="sm" variant="ghost" onClick={() => void openWorktree(worktree.id).catch((e) => showFailure("Couldn't open the terminal", e))}>
              {open ? "Show terminal" : "Open terminal"}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => reviewWorktree(worktree)}>Review changes</Button>
          </>
        )}
        <Button size="sm" variant="ghost" onClick={() => void editTask(task.id)}>Edit</Button>
        <Button size="sm" variant="ghost" onClick={() => void askDeleteTask(task.id)}>Delete</Button>
      </div>
    </article>
  );
}
