// The plan review: an agent's plan step by step with comments, then approve or ask for a
// revision.
import { useEffect, useState } from "react";
import { Badge, Button, Dialog, EmptyState, Field, Textarea } from "../../../kit/ui";
import { useAgentStore } from "../../store/records";
import { useTerminalStore } from "../../../terminal/store";
import { pastedPlan, planAsText, SOURCE_LABELS, type PlanStep } from "../model/plan";
import { capturePlan, planCommentCount, planDescription, sendPlanReview, setPlanOverall, setStepComment, replacePlan, usePlanReview } from "../store/reviews";
import { closePlan, useWorkflows } from "../store/workflows";

const STATUS_TEXT = { completed: "Done", in_progress: "In progress", pending: "To do" } as const;

export function PlanReviewDialog() {
  const sessionId = useWorkflows((s) => s.planSessionId);
  if (!sessionId) return null;
  return <PlanReview key={sessionId} sessionId={sessionId} />;
}

function PlanReview({ sessionId }: { sessionId: string }) {
  const st = usePlanReview();
  const [pasting, setPasting] = useState<string | null>(null);
  useAgentStore((s) => s.records[sessionId]?.name);
  useTerminalStore((s) => s.sessions[sessionId]?.customName);
  useEffect(() => capturePlan(sessionId), [sessionId]);
  const plan = st.sessionId === sessionId ? st.plan : null;
  const count = planCommentCount(st);
  const title = plan && plan.title !== "Plan" ? plan.title : "Review plan";
  return (
    <Dialog
      open
      onClose={closePlan}
      title={title}
      description={planDescription(sessionId, plan, plan ? SOURCE_LABELS[plan.source] : "")}
      size="lg"
      panelAttributes={{ "data-plan-review": plan?.source ?? "none" }}
      footerStart={st.status ? <p className="text-xs text-muted" role="status">{st.status}</p> : undefined}
      footer={
        <>
          <Button onClick={() => capturePlan(sessionId)}>Capture again</Button>
          <Button onClick={() => setPasting(plan ? planAsText(plan) : "")}>Paste or edit the plan</Button>
          <Button disabled={!plan || count === 0 || st.sending} onClick={() => void sendPlanReview("revise")}>
            Revise with {count} {count === 1 ? "comment" : "comments"}
          </Button>
          <Button variant="primary" disabled={!plan || st.sending} onClick={() => void sendPlanReview("approve")}>Approve</Button>
        </>
      }
    >
      {pasting !== null ? (
        <div className="flex flex-col gap-2">
          <Textarea aria-label="Plan" rows={14} value={pasting} onChange={(e) => setPasting(e.target.value)} className="font-mono" />
          <div className="flex justify-end gap-2">
            <Button onClick={() => setPasting(null)}>Cancel</Button>
            <Button
              variant="primary"
              onClick={() => {
                replacePlan(pastedPlan(pasting));
                setPasting(null);
              }}
            >
              Use this plan
            </Button>
          </div>
        </div>
      ) : !plan ? (
        <EmptyState
          title="No plan found"
          description="Nothing that looks like a plan or to-do list is in the recent terminal output. Ask the agent for a plan, capture again, or paste it."
        />
      ) : (
        <div className="flex flex-col gap-2">
          <ol className="flex flex-col gap-1">
            {plan.steps.map((s, i) => (
              <Step key={i} step={s} comment={st.comments[i] ?? ""} onComment={(t) => setStepComment(i, t)} />
            ))}
          </ol>
          <Field label="Overall comment (optional)" htmlFor="plan-overall">
            <Textarea id="plan-overall" rows={3} value={st.overall} onChange={(e) => setPlanOverall(e.target.value)} />
          </Field>
        </div>
      )}
    </Dialog>
  );
}

function Step({ step, comment, onComment }: { step: PlanStep; comment: string; onComment: (t: string) => void }) {
  const [editing, setEditing] = useState(false);
  const indent = { paddingLeft: `${(step.depth ?? 0) * 1}rem` };
  return (
    <li className="flex flex-col gap-1 rounded-sm px-2 py-1 hover:bg-elevated" style={indent} data-plan-step={step.text}>
      <div className="flex items-start gap-2">
        {step.status && <Badge tone={step.status === "completed" ? "success" : step.status === "in_progress" ? "warning" : "neutral"}>{STATUS_TEXT[step.status]}</Badge>}
        <span className={step.kind === "heading" ? "text-sm font-medium text-fg" : "text-sm text-fg"}>{step.text}</span>
        <Button size="sm" variant="ghost" className="ml-auto" onClick={() => setEditing(true)}>Comment on this step</Button>
      </div>
      {(editing || comment) && (
        <Textarea
          aria-label="Comment on this step"
          placeholder="What should change in this step?"
          rows={2}
          autoFocus={editing}
          value={comment}
          onChange={(e) => onComment(e.target.value)}
          onBlur={() => setEditing(false)}
          onKeyDown={(e) => {
            if (e.key === "Escape" || (e.key === "Enter" && e.ctrlKey)) {
              e.preventDefault();
              e.stopPropagation();
              setEditing(false);
              (e.target as HTMLTextAreaElement).blur();
            }
          }}
        />
      )}
    </li>
  );
}
