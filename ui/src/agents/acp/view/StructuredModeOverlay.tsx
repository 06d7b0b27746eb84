// A structured agent's view laid over its session's terminal: the conversation with tool
// calls, the plan, approval buttons, the process's output and a composer.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import {
  Bot, Brain, Check, ChevronRight, Circle, CircleCheck, CircleDot, CircleX, FilePen, FileText, FolderInput, Globe, ListChecks,
  Search, Send, Square, SquareTerminal, Trash, Wrench,
} from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { Button, cn, Select, Spinner, StatusDot, Textarea } from "../../../kit/ui";
import { useServiceEnabled } from "../../../shell/store/services";
import { dialogs } from "../../../shell/store/dialogs";
import type { AcpItem, AcpQuestion, AcpSessionState, PlanEntry, ToolItem } from "../model/session";
import { splitFences, statusBadge, textPieces } from "../model/publish";
import {
  AGENT_HUB, agentsOf, answerQuestion, closeStructuredAgent, interruptAgent, sendPrompt, setAgentView, useAcpStore, type AcpEntry,
} from "../store/acpStore";

const FOLLOW_PX = 48;

export function StructuredModeOverlay({ sessionId }: { sessionId: string }) {
  const on = useServiceEnabled(AGENT_HUB);
  const agents = useAcpStore(useShallow((s) => agentsOf(s.agents, sessionId)));
  const view = useAcpStore((s) => s.views[sessionId]);
  if (!on || !view?.open || agents.length === 0) return null;
  const shown = agents.find((e) => e.meta.id === view.agentId) ?? agents[0];
  return (
    // The terminal's own right-click menu is not the chat's.
    <div
      className="absolute inset-0 z-40 flex flex-col bg-canvas text-fg"
      data-structured-view={shown.meta.id}
      onContextMenu={(e) => e.stopPropagation()}
    >
      <StructuredSessionView entry={shown} agents={agents} sessionId={sessionId} />
    </div>
  );
}

export function StructuredSessionView({ entry, agents, sessionId }: { entry: AcpEntry; agents: AcpEntry[]; sessionId: string }) {
  const [showLogs, setShowLogs] = useState(false);
  const { meta, state, logs } = entry;
  const exited = state.phase === "exited";
  const badge = statusBadge(state);
  const stop = async () => {
    const yes = await dialogs.confirm({
      title: "Stop " + meta.name + "?",
      message: "The agent process ends. Its conversation is closed.",
      confirmText: "Stop",
      isDestructive: true,
    });
    if (yes) closeStructuredAgent(meta.id);
  };
  return (
    <>
      <div className="@container flex h-9 shrink-0 items-center gap-2 border-b border-line bg-surface px-2 text-xs">
        {agents.length > 1 ? (
          <Select
            aria-label="Agents"
            size="sm"
            className="w-40"
            value={meta.id}
            onChange={(e) => setAgentView(sessionId, true, e.target.value)}
          >
            {agents.map((a) => (
              <option key={a.meta.id} value={a.meta.id}>
                {a.meta.name}
              </option>
            ))}
          </Select>
        ) : (
          <span className="flex items-center gap-1.5 font-medium">
            <Bot className="size-3.5" aria-hidden="true" />
            {meta.name}
          </span>
        )}
        <span className="flex items-center gap-1.5" data-structured-status={badge.label}>
          <StatusDot tone={badge.tone} live={badge.pulse} />
          {badge.label}
        </span>
        <span className="min-w-0 truncate font-mono text-subtle @max-md:hidden" title={meta.cwd}>
          {meta.cwd}
        </span>
        <span className="flex-1" />
        <Button size="sm" variant="ghost" aria-pressed={showLogs} onClick={() => setShowLogs(!showLogs)}>
          {showLogs ? "Hide agent output" : "Agent output"}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => setAgentView(sessionId, false)}>
          Show the terminal
        </Button>
        {exited ? (
          <Button size="sm" onClick={() => closeStructuredAgent(meta.id)}>
            Close
          </Button>
        ) : (
          <Button size="sm" variant="danger" onClick={() => void stop()}>
            Stop and close
          </Button>
        )}
      </div>
      {showLogs && (
        <div className="max-h-40 shrink-0 overflow-auto border-b border-line bg-terminal p-2 font-mono text-xs whitespace-pre-wrap" data-agent-output="">
          {logs.length ? logs.join("\n") : "No output from the agent process."}
        </div>
      )}
      {state.plan.length > 0 && <PlanPanel plan={state.plan} />}
      <Conversation entry={entry} />
      <Composer agentId={meta.id} name={meta.name} state={state} />
    </>
  );
}

const PLAN_STATUS: Record<string, { label: string; icon: ReactNode }> = {
  pending: { label: "Pending", icon: <Circle className="size-3.5" /> },
  in_progress: { label: "In progress", icon: <CircleDot className="size-3.5 text-accent" /> },
  completed: { label: "Done", icon: <CircleCheck className="size-3.5 text-success" /> },
};

function PlanPanel({ plan }: { plan: PlanEntry[] }) {
  const [open, setOpen] = useState(true);
  const done = plan.filter((p) => p.status === "completed").length;
  return (
    <div className="shrink-0 border-b border-line px-3 py-2 text-sm" data-plan="">
      <button type="button" aria-expanded={open} className="flex items-center gap-1.5 font-medium" onClick={() => setOpen(!open)}>
        <ChevronRight className={cn("size-3.5 transition-transform", open && "rotate-90")} aria-hidden="true" />
        <ListChecks className="size-3.5" aria-hidden="true" />
        Plan
        <span className="text-muted" data-plan-count="">{done + "/" + plan.length}</span>
      </button>
      {open && (
        <ol className="mt-1 flex max-h-40 flex-col gap-0.5 overflow-auto">
          {plan.map((p, i) => {
            const status = PLAN_STATUS[String(p.status)] ?? PLAN_STATUS.pending;
            const completed = p.status === "completed";
            return (
              <li key={i} className={cn("flex items-start gap-2", completed && "text-muted line-through")}>
                <span className="w-5 shrink-0 text-right text-subtle">{i + 1 + "."}</span>
                <span role="img" aria-label={status.label} title={status.label} className="mt-0.5 shrink-0">
                  {status.icon}
                </span>
                <span>{typeof p.content === "string" ? p.content : String(p.content ?? "")}</span>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}

// Items are drawn from the newest back: a long conversation draws its latest ones, and earlier
// ones a batch at a time as the reader scrolls up to them. A long message likewise draws its
// last pieces, and more of them with each batch.
const ITEMS_DRAWN = 100;
const PIECES_DRAWN = 20;
const PIECE_SIZE = 2000;

function Conversation({ entry }: { entry: AcpEntry }) {
  const { meta, state } = entry;
  const ref = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const startRef = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState(ITEMS_DRAWN);
  const first = Math.max(0, state.items.length - drawn);
  const pieces = PIECES_DRAWN * (drawn / ITEMS_DRAWN);
  // A piece holds at least half its size unless it is the last: a text this short has no more.
  const cut = state.items.slice(first).some((it) => it.kind === "agent" && it.text.length > pieces * (PIECE_SIZE / 2));
  const [grown, following] = useFollowBottom(ref, contentRef, endRef, startRef, first > 0 || cut ? () => setDrawn((n) => n + ITEMS_DRAWN) : null);
  useLayoutEffect(grown, [drawn, grown]);
  const working = state.phase === "working" && state.pending.length === 0;
  return (
    <div
      ref={ref}
      role="log"
      aria-live="polite"
      aria-label="Conversation"
      className="min-h-0 flex-1 overflow-y-auto [overflow-anchor:none]"
    >
      <div ref={contentRef} className="flex flex-col gap-3 p-3 text-sm">
        <div ref={startRef} aria-hidden="true" className="-mb-3 h-px shrink-0" />
        {state.items.length === 0 && (
          <p className="text-muted">{state.phase === "starting" ? "Starting " + meta.name + "…" : "Ask " + meta.name + " to do something in " + meta.cwd + "."}</p>
        )}
        {state.items.slice(first).map((it) => (
          <Item
            key={it.id}
            item={it}
            agentId={meta.id}
            pieces={pieces}
            following={following}
            question={it.kind === "permission" ? state.pending.find((q) => q.id === it.id) : undefined}
          />
        ))}
        {working && (
          <p className="flex items-center gap-2 text-muted" role="status">
            <Spinner className="size-3.5 animate-spin" />
            Working…
          </p>
        )}
      </div>
      <div ref={endRef} aria-hidden="true" className="h-px" />
    </div>
  );
}

// Keeps a scrolled log at its end while the reader is within FOLLOW_PX of it, without asking the
// browser for its layout in between: whether the reader is near the end comes from an observer
// of the last element, and the jump to the end is made once the browser has laid the log out
// (its content's resize). `more` is called when the reader reaches the top; the function given
// back, run after earlier items are drawn, keeps what the reader saw where it was; beside it,
// whether the log follows its end.
function useFollowBottom(
  scroller: RefObject<HTMLDivElement | null>,
  content: RefObject<HTMLDivElement | null>,
  end: RefObject<HTMLDivElement | null>,
  start: RefObject<HTMLDivElement | null>,
  more: (() => void) | null,
): [() => void, RefObject<boolean>] {
  const follow = useRef(true);
  const before = useRef<number | null>(null);
  const moreRef = useRef(more);
  moreRef.current = more;
  const observed = typeof ResizeObserver !== "undefined" && typeof IntersectionObserver !== "undefined";
  useEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    const last = end.current;
    if (!el || !inner || !last || !observed) return;
    el.scrollTop = el.scrollHeight;
    const near = new IntersectionObserver((records) => {
      for (const r of records) {
        if (r.target === last) follow.current = r.isIntersecting;
        else if (r.isIntersecting && moreRef.current) {
          before.current = el.scrollHeight;
          moreRef.current();
        }
      }
    }, { root: el, rootMargin: "0px 0px " + FOLLOW_PX + "px 0px" });
    near.observe(last);
    const grew = new ResizeObserver(() => {
      if (follow.current) el.scrollTop = el.scrollHeight;
    });
    grew.observe(inner);
    if (start.current) near.observe(start.current);
    return () => {
      near.disconnect();
      grew.disconnect();
    };
  }, [scroller, content, end, start, observed]);
  // Without the observers (a test's document), the end is followed after each change.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!observed && el) el.scrollTop = el.scrollHeight;
  });
  const grown = useRef(() => {
    const el = scroller.current;
    if (!el || before.current === null) return;
    el.scrollTop += el.scrollHeight - before.current;
    before.current = null;
  }).current;
  return [grown, follow];
}

// Items that did not change keep their rendering while a message streams in.
const Item = memo(function Item({
  item, agentId, pieces, following, question,
}: { item: AcpItem; agentId: string; pieces: number; following: RefObject<boolean>; question?: AcpQuestion }) {
  switch (item.kind) {
    case "user":
      return (
        <div className="max-w-[85%] self-end rounded-lg bg-accent/15 px-3 py-2 whitespace-pre-wrap" data-item="user">
          {item.text}
        </div>
      );
    case "agent":
      return (
        <div className="flex flex-col gap-2" data-item="agent">
          {splitFences(item.text).map((p, i) =>
            p.code ? (
              <pre key={i} className="overflow-x-auto rounded bg-surface p-2 font-mono text-xs">
                <code>{p.text}</code>
              </pre>
            ) : (
              <Paragraph key={i} text={p.text} pieces={pieces} following={following} />
            ),
          )}
        </div>
      );
    case "thought":
      return (
        <details className="text-muted" data-item="thought">
          <summary className="cursor-pointer">Thinking</summary>
          <Paragraph className="mt-1" text={item.text} />
        </details>
      );
    case "tool":
      return <Tool item={item} />;
    case "permission":
      return <Permission item={item} agentId={agentId} question={question} />;
    case "notice":
      return (
        <p className={cn("text-xs", item.tone === "error" ? "text-danger" : "text-muted")} data-item="notice">
          {item.text}
        </p>
      );
  }
});

// Of a long text only the last `drawn` pieces are in the page (all when not given); while the
// reader is scrolled up, none above them is taken away, so what they read stays in place.
function Paragraph({ text, className, pieces: drawn, following }: { text: string; className?: string; pieces?: number; following?: RefObject<boolean> }) {
  const kept = useRef<number | null>(null);
  const pieces = textPieces(text, PIECE_SIZE);
  let from = drawn === undefined ? 0 : Math.max(0, pieces.length - drawn);
  if (following && !following.current && kept.current !== null) from = Math.min(from, kept.current);
  kept.current = from;
  if (pieces.length === 1) return <p className={cn("whitespace-pre-wrap break-words", className)}>{text}</p>;
  return (
    <div className={cn("whitespace-pre-wrap break-words", className)}>
      {/* Pieces out of sight are not laid out: a long message costs the same as its last piece
          while it grows. */}
      {pieces.slice(from).map((t, i) => (
        <span key={from + i} className="block [contain-intrinsic-size:auto_10rem] [content-visibility:auto]">
          {t}
        </span>
      ))}
    </div>
  );
}

const TOOL_ICONS: Record<string, ReactNode> = {
  read: <FileText />,
  edit: <FilePen />,
  delete: <Trash />,
  move: <FolderInput />,
  search: <Search />,
  execute: <SquareTerminal />,
  think: <Brain />,
  fetch: <Globe />,
};

function ToolStatus({ status }: { status: string }) {
  if (status === "completed")
    return (
      <span role="img" aria-label="Done" title="Done" className="text-success">
        <Check className="size-3.5" />
      </span>
    );
  if (status === "failed")
    return (
      <span role="img" aria-label="Failed" title="Failed" className="text-danger">
        <CircleX className="size-3.5" />
      </span>
    );
  return (
    <span role="img" aria-label="Running" title="Running">
      <Spinner className="size-3.5 animate-spin" />
    </span>
  );
}

function Tool({ item }: { item: ToolItem }) {
  const head = (
    <span className="flex min-w-0 items-center gap-2">
      <span className="inline-flex size-3.5 shrink-0 text-muted [&>svg]:size-full" aria-hidden="true">
        {TOOL_ICONS[item.toolKind] ?? <Wrench />}
      </span>
      <span className={cn("min-w-0 truncate", item.toolKind === "execute" && "font-mono text-xs")}>{item.title}</span>
      <ToolStatus status={item.status} />
    </span>
  );
  const has = item.content.length > 0 || item.locations.length > 0;
  if (!has)
    return (
      <div className="rounded-md border border-line px-2 py-1.5" data-item="tool" data-tool-status={item.status}>
        {head}
      </div>
    );
  return (
    <details className="rounded-md border border-line px-2 py-1.5" data-item="tool" data-tool-status={item.status}>
      <summary className="cursor-pointer list-none">{head}</summary>
      <div className="mt-2 flex flex-col gap-2 text-xs">
        {item.locations.length > 0 && (
          <ul className="font-mono text-muted">
            {item.locations.map((l) => (
              <li key={l}>{l}</li>
            ))}
          </ul>
        )}
        {item.content.map((c, i) => (
          <div key={i} className="flex flex-col gap-1">
            {c.kind === "diff" && <span className="font-mono" data-diff="">{c.path + " +" + c.added + " -" + c.removed}</span>}
            {c.text !== "" && <pre className="max-h-48 overflow-auto rounded bg-surface p-2 font-mono whitespace-pre-wrap">{c.text}</pre>}
          </div>
        ))}
      </div>
    </details>
  );
}

function optionVariant(q: AcpQuestion, i: number): "primary" | "ghost" | "secondary" {
  const o = q.options[i];
  if (i === 0 && o.kind === "allow") return "primary";
  if (o.kind === "deny") return "ghost";
  return "secondary";
}

function Permission({ item, agentId, question }: { item: Extract<AcpItem, { kind: "permission" }>; agentId: string; question?: AcpQuestion }) {
  return (
    <div className="flex flex-col gap-2 rounded-md border border-warning/50 bg-warning/5 p-2" data-item="permission" data-question={item.id}>
      <p className="font-medium">{(question ? "Approval needed: " : "") + item.text}</p>
      {item.detail && <pre className="max-h-40 overflow-auto rounded bg-surface p-2 font-mono text-xs whitespace-pre-wrap">{item.detail}</pre>}
      {question ? (
        <div className="flex flex-wrap gap-2">
          {question.options.map((o, i) => (
            <Button key={o.id} size="sm" variant={optionVariant(question, i)} onClick={() => answerQuestion(agentId, question.id, o.id)}>
              {o.label}
            </Button>
          ))}
        </div>
      ) : (
        <p className="text-xs text-muted" data-answer="">{item.answer ?? "Answered"}</p>
      )}
    </div>
  );
}

function Composer({ agentId, name, state }: { agentId: string; name: string; state: AcpSessionState }) {
  const [text, setText] = useState("");
  const ref = useRef<HTMLTextAreaElement>(null);
  const busy = state.phase === "working" || state.phase === "starting";
  const disabled = state.phase === "exited" || state.phase === "starting";
  useEffect(() => {
    if (!disabled) ref.current?.focus();
  }, [disabled]);
  const send = () => {
    if (text.trim() === "") return;
    sendPrompt(agentId, text);
    setText("");
  };
  const n = state.queued.length;
  return (
    <div className="flex shrink-0 flex-col gap-1.5 border-t border-line p-2">
      {n > 0 && <p className="text-xs text-muted" data-queued="">{n + (n === 1 ? " message queued" : " messages queued") + " until the agent finishes"}</p>}
      <div className="flex items-end gap-2">
        <Textarea
          ref={ref}
          rows={2}
          aria-label={"Message " + name}
          placeholder={busy ? "Queue a follow-up" : "Message " + name}
          disabled={disabled}
          value={text}
          className="min-w-0 flex-1"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
            e.preventDefault();
            send();
          }}
        />
        <div className="flex flex-col gap-1">
          {busy && (
            <Button size="sm" variant="ghost" icon={<Square />} onClick={() => interruptAgent(agentId)}>
              Stop the agent's turn
            </Button>
          )}
          <Button size="sm" variant="primary" icon={<Send />} disabled={text.trim() === "" || disabled} onClick={send}>
            Send (Enter)
          </Button>
        </div>
      </div>
    </div>
  );
}

