// The focus view over an agent's terminal: the conversation from its activity feed, calm and
// large, with the answer panel at the bottom.
import { useEffect, useLayoutEffect, useRef } from "react";
import { Button } from "../../../kit/ui";
import { STATUS_INFO } from "../../model/records";
import { useAgentStore } from "../../store/records";
import { agentEngine } from "../../store/hub";
import { focusTerminalWhenShown } from "../../../terminal/widget/registry";
import { setFocusView, useHub } from "../store/dashboard";
import { AnswerPanel, type AnswerPanelHandle } from "./AnswerPanel";
import { AgentDot } from "./common";
import { FeedEvent } from "./Events";

const STUCK_PX = 40;

export function FocusViewOverlay({ sessionId }: { sessionId: string }) {
  const on = useHub((s) => s.focusView[sessionId] === true);
  const record = useAgentStore((s) => s.records[sessionId]);
  if (!on || !record || !agentEngine.running) return null;
  return <FocusView sessionId={sessionId} />;
}

function FocusView({ sessionId }: { sessionId: string }) {
  const record = useAgentStore((s) => s.records[sessionId])!;
  const feed = useAgentStore((s) => s.feeds[sessionId]) ?? [];
  const scroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const panel = useRef<AnswerPanelHandle>(null);
  const info = STATUS_INFO[record.status];

  useEffect(() => agentEngine.refresh(sessionId), [sessionId]);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && atBottom.current) el.scrollTop = el.scrollHeight;
  }, [feed]);

  const back = () => {
    setFocusView(sessionId, false);
    focusTerminalWhenShown(sessionId);
  };

  return (
    <div
      data-focus-view={sessionId}
      className="absolute inset-0 z-10 flex flex-col bg-canvas"
      onFocus={(e) => {
        if (e.target === e.currentTarget) panel.current?.focus();
      }}
      tabIndex={-1}
    >
      <div className="flex items-center gap-2 border-b border-line px-3 py-2 text-sm">
        <AgentDot record={record} />
        <span className="font-medium">{record.name}</span>
        <span className="text-muted">
          {info.label}
          {record.status === "working" && record.activity ? " · " + record.activity : ""}
        </span>
        <span className="flex-1" />
        <Button size="sm" title="Back to the raw terminal" onClick={back}>
          Show terminal
        </Button>
      </div>
      <div
        ref={scroller}
        className="min-h-0 flex-1 overflow-auto px-4 py-3"
        onScroll={(e) => {
          const el = e.currentTarget;
          atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STUCK_PX;
        }}
      >
        {feed.length === 0 ? (
          record.status === "starting" ? (
            <div className="text-muted">Starting {record.name}</div>
          ) : (
            <div className="flex flex-col gap-1 text-muted">
              <div className="font-medium text-fg">Nothing to show yet</div>
              <div>The conversation appears here as the agent works. The terminal has everything.</div>
            </div>
          )
        ) : (
          <div className="flex flex-col gap-2">
            {feed.map((e) => (
              <FeedEvent key={e.id} role={e.role === "output" ? "system" : e.role} text={e.text} detail={e.detail} />
            ))}
          </div>
        )}
      </div>
      <div className="flex flex-col gap-2 border-t border-line px-3 py-3">
        {record.status === "error" && <div className="text-sm text-danger">{record.activity || "The agent stopped with an error"}</div>}
        {record.status === "rate-limited" && <div className="text-sm text-warning">{record.activity || "Usage limit reached"}</div>}
        {record.status === "exited" ? (
          <div className="text-sm text-muted">The agent has exited. Show the terminal to start it again.</div>
        ) : (
          <AnswerPanel ref={panel} record={record} size={record.prompt ? "large" : "normal"} />
        )}
      </div>
    </div>
  );
}
