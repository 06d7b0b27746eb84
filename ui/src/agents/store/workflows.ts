// Background scripts on a session's host, through the core's workflow runner.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { workflowErrorLine, type WorkflowExecResult } from "../model/workflows";

export const WORKFLOWS_DESKTOP_ONLY = "Agent workflows run commands on your hosts from the Quenvel desktop app only.";

export async function runWorkflow(
  sessionId: string,
  script: string,
  args: string[],
  timeoutSecs = 60,
): Promise<WorkflowExecResult> {
  if (!isDesktop()) throw new Error(WORKFLOWS_DESKTOP_ONLY);
  return invokeCommand<WorkflowExecResult>("workflow_exec", { sessionId, script, args, timeoutSecs });
}

// The script's standard output; a non-zero exit fails with its readable reason.
export async function runWorkflowOk(sessionId: string, script: string, args: string[], timeoutSecs = 60): Promise<string> {
  const result = await runWorkflow(sessionId, script, args, timeoutSecs);
  if (result.code !== 0) throw new Error(workflowErrorLine(result));
  return result.stdout;
}
