// The "Agent workflows" dialog: worktrees, the task board and schedules, with the switch that
// lets Viruz work across sessions.
import { Dialog, SegmentedControl, Toggle } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { acrossSessionsSetting, setAcrossSessions } from "../../../copilot/store/crossSession";
import { hide, setTab, useWorkflows, type WorkflowsTab } from "../store/workflows";
import { SchedulesTab } from "./SchedulesTab";
import { TasksTab } from "./TasksTab";
import { WorktreesTab } from "./WorktreesTab";

export function AgentWorkflowsDialog() {
  const open = useWorkflows((s) => s.open);
  const tab = useWorkflows((s) => s.tab);
  const across = useTerminalStore((s) => acrossSessionsSetting(s.settings));
  if (!open) return null;
  return (
    <Dialog
      open
      onClose={hide}
      title="Agent workflows"
      description="Parallel agents in worktrees, a task board and scheduled runs"
      size="xl"
      panelAttributes={{ "data-agent-workflows": tab }}
      footerStart={<Toggle label="Viruz across sessions" checked={across} onChange={setAcrossSessions} />}
    >
      <div className="flex flex-col gap-4">
        <SegmentedControl<WorkflowsTab>
          aria-label="View"
          items={[
            { value: "worktrees", label: "Worktrees" },
            { value: "tasks", label: "Tasks" },
            { value: "schedules", label: "Schedules" },
          ]}
          value={tab}
          onChange={setTab}
        />
        {tab === "worktrees" ? <WorktreesTab /> : tab === "tasks" ? <TasksTab /> : <SchedulesTab />}
      </div>
    </Dialog>
  );
}
