// What the agent workflows service mounts at the page root while it is on.
import { useServiceEnabled } from "../../../shell/store/services";
import { AGENT_WORKFLOWS_SERVICE } from "../store/service";
import { AgentWorkflowsDialog } from "./AgentWorkflowsDialog";
import { DiffReviewDialog } from "./DiffReviewDialog";
import { NewWorktreeDialog } from "./NewWorktreeDialog";
import { PlanReviewDialog } from "./PlanReviewDialog";

export function WorkflowsRoot() {
  const on = useServiceEnabled(AGENT_WORKFLOWS_SERVICE);
  if (!on) return null;
  return (
    <>
      <AgentWorkflowsDialog />
      <NewWorktreeDialog />
      <DiffReviewDialog />
      <PlanReviewDialog />
    </>
  );
}
