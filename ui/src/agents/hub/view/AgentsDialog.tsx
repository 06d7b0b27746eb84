// The "Agents" dashboard: every agent in the page's sessions with the one that needs the user
// first, Resume on a connected host, the saved and live transcripts, and the usage view.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Badge, Button, Dialog, EmptyState, Input, SegmentedControl, cn } from "../../../kit/ui";
import { isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import { hostKeyOfSession } from "../../../copilot/store/agentScan";
import { UsageView, useBudgetWarnings } from "../../../copilot/view/UsageDialog";
import type { UsageTab } from "../../../copilot/store/usage";
import { AGENT_NAMES } from "../../model/profiles";
import { needsYou, needsYouCount, STATUS_INFO, type AgentRecord, type AgentTranscript } from "../../model/records";
import { conversationOf, removeAgent, useAgentStore } from "../../store/records";
import { agentEngine } from "../../store/hub";
import { openLaunchDialog } from "../../store/launch";
import { ageInSentence, ageSince, liveKey, mergeTranscripts, orderAgents, prepareSearchSoon, queryWords, rowSummary, screenTail, searchTranscripts, transcriptAsText } from "../model/transcripts";
import { closeDashboard, openDashboard, setFocusView, showAgentSession, useHub, type HubFilter, type HubTab } from "../store/dashboard";
import { deleteTranscript, liveWithEvents, redactTranscriptText, reloadTranscripts, useSavedTranscripts } from "../store/transcripts";
import { savesTranscripts } from "../store/settings";
import { rescan, resumeConversation, attachPane, resumeHosts, runResumeAction, useResume } from "../store/resume";
import { AnswerPanel } from "./AnswerPanel";
import { CostChip } from "./CostChip";
import { AgentDot, useClock } from "./common";
import { FeedEvent } from "./Events";

export function AgentsDialog() {
  const open = useHub((s) => s.dashboardOpen);
  const tab = useHub((s) => s.tab);
  const records = useAgentStore((s) => s.records);
  const count = needsYouCount(Object.values(records));
  const budgets = useBudgetWarnings();
  if (!open || !agentEngine.running) return null;
  const items: { value: HubTab; label: ReactNode; title?: string }[] = [
    {
      value: "agents",
      label: (
        <span className="inline-flex items-center gap-1.5">
          Agents
          {count > 0 && (
            <span title={count + " need you"}>
              <Badge tone="warning">{count}</Badge>
            </span>
          )}
        </span>
      ),
    },
    { value: "resume", label: "Resume" },
    { value: "transcripts", label: "Transcripts" },
    {
      value: "cost",
      label: (
        <span className="inline-flex items-center gap-1.5">
          Cost
          {budgets.count > 0 && <Badge tone={budgets.over ? "danger" : "warning"}>{budgets.count}</Badge>}
        </span>
      ),
    },
  ];
  return (
    <Dialog open onClose={closeDashboard} size="xl" title="Agents" description="AI coding agents in your sessions, on every host" panelAttributes={{ "data-agent-dashboard": tab }}>
      <SegmentedControl<HubTab> aria-label="Agents" mode="tabs" items={items} value={tab} onChange={(t) => openDashboard({ tab: t })} className="mb-4" />
      {tab === "agents" && <AgentsTab />}
      {tab === "resume" && <ResumeTab />}
      {tab === "transcripts" && <TranscriptsTab />}
      {tab === "cost" && <CostTab />}
    </Dialog>
  );
}

function CostTab() {
  const [tab, setTab] = useState<UsageTab>("usage");
  return <UsageView tab={tab} onTab={setTab} />;
}

// --- Agents ---

function AgentsTab() {
  const records = useAgentStore((s) => s.records);
  const screens = useAgentStore((s) => s.screens);
  const filter = useHub((s) => s.filter);
  const selectedId = useHub((s) => s.selected);
  const sessions = useTerminalStore((s) => s.sessions);
  const now = useClock();
  const all = useMemo(() => orderAgents(Object.values(records)), [records]);
  const shown = filter === "attention" ? all.filter(needsYou) : all;
  const selected = shown.find((r) => r.sessionId === selectedId) ?? shown[0];
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (selected) agentEngine.refresh(selected.sessionId);
  }, [selected?.sessionId]);

  if (all.length === 0)
    return (
      <EmptyState
        title="No agents running"
        description="Start Claude Code, Codex, Gemini CLI or another agent in any session and it shows up here."
        action={
          <Button
            variant="primary"
            onClick={() => {
              closeDashboard();
              openLaunchDialog();
            }}
          >
            Launch agent
          </Button>
        }
      />
    );

  const move = (d: number) => {
    if (shown.length === 0) return;
    const i = Math.max(0, shown.findIndex((r) => r.sessionId === selected?.sessionId));
    const next = shown[Math.min(shown.length - 1, Math.max(0, i + d))];
    useHub.setState({ selected: next.sessionId });
  };
  const exited = all.filter((r) => r.status === "exited");
  const hostOf = (r: AgentRecord) => {
    const s = sessions[r.hostSessionId ?? r.sessionId];
    return s ? hostKeyOfSession(s) : "";
  };

  return (
    <div className="flex min-h-[24rem] gap-4">
      <div className="flex w-[22rem] shrink-0 flex-col gap-2">
        <div className="flex items-center gap-2">
          <SegmentedControl<HubFilter>
            aria-label="Show"
            size="sm"
            items={[
              { value: "all", label: "All " + all.length },
              { value: "attention", label: "Needs you " + all.filter(needsYou).length },
            ]}
            value={filter}
            onChange={(f) => openDashboard({ filter: f })}
          />
          <span className="flex-1" />
          {exited.length > 0 && (
            <Button size="sm" variant="ghost" onClick={() => exited.forEach((r) => removeAgent(r.sessionId))}>
              Clear exited agents
            </Button>
          )}
        </div>
        {shown.length === 0 ? (
          <div className="text-sm text-muted">Nothing needs you right now.</div>
        ) : (
          <div
            ref={list}
            role="listbox"
            aria-label="Agents"
            tabIndex={0}
            className="flex flex-col gap-1 overflow-auto outline-none"
            onKeyDown={(e) => {
              if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                move(e.key === "ArrowDown" ? 1 : -1);
              }
            }}
          >
            {shown.map((r) => (
              <div
                key={r.sessionId}
                role="option"
                aria-selected={r.sessionId === selected?.sessionId}
                data-agent-row={r.sessionId}
                className={cn("cursor-default rounded-md border px-2 py-1.5 text-sm", r.sessionId === selected?.sessionId ? "border-accent bg-accent/10" : "border-line")}
                onClick={() => useHub.setState({ selected: r.sessionId })}
                onDoubleClick={() => {
                  closeDashboard();
                  showAgentSession(r.sessionId);
                }}
              >
                <div className="flex items-center gap-1.5">
                  <AgentDot record={r} />
                  <span className="truncate font-medium">{r.name}</span>
                  {r.exact && (
                    <span title="Exact status: reported by the agent's own hooks, not read from its screen">
                      <Badge tone="success">Exact</Badge>
                    </span>
                  )}
                  <span className="truncate text-muted">{r.hostLabel}</span>
                  <CostChip record={r} host={hostOf(r)} />
                  <span className="flex-1" />
                  <span className="text-xs text-subtle" title={new Date(r.lastActivityAt).toLocaleString()}>
                    {ageSince(r.lastActivityAt, now)}
                  </span>
                </div>
                <div className="flex items-center gap-1.5 text-xs">
                  <span className="min-w-0 flex-1 truncate text-muted">{rowSummary(r)}</span>
                  {needsYou(r) ? <Badge tone="warning">{STATUS_INFO[r.status].label}</Badge> : <span className="text-subtle">{STATUS_INFO[r.status].label}</span>}
                </div>
              </div>
            ))}
          </div>
        )}
      </div>
      {selected && <AgentDetail record={selected} screen={screens[selected.sessionId]} />}
    </div>
  );
}

function AgentDetail({ record, screen }: { record: AgentRecord; screen?: string[] }) {
  const focus = useHub((s) => s.focusView[record.sessionId] === true);
  const lines = screenTail(screen);
  const conversation = conversationOf(record.sessionId);
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-3" data-agent-detail={record.sessionId}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-medium">{record.title || record.name}</span>
        {conversation && conversation.events.length > 0 && (
          <Button size="sm" onClick={() => openDashboard({ tab: "transcripts", transcriptId: liveKey(record.sessionId) })}>
            Transcript
          </Button>
        )}
        {record.source === "terminal" && (
          <Button size="sm" aria-pressed={focus} onClick={() => setFocusView(record.sessionId, !focus)}>
            {focus ? "Pane shows focus view" : "Show this pane in focus view"}
          </Button>
        )}
        <Button
          size="sm"
          onClick={() => {
            closeDashboard();
            showAgentSession(record.sessionId);
          }}
        >
          Open session
        </Button>
      </div>
      {lines.length > 0 ? (
        <pre className="max-h-72 overflow-auto rounded bg-terminal p-2 font-mono text-xs text-fg">{lines.join("\n")}</pre>
      ) : (
        <div className="text-sm text-muted">The latest screen appears here.</div>
      )}
      {record.status !== "exited" && <AnswerPanel record={record} globalKeys />}
    </div>
  );
}

// --- Resume ---

function ResumeTab() {
  const sessions = useTerminalStore((s) => s.sessions);
  const active = useTerminalStore((s) => s.activeSessionId);
  const hosts = useMemo(() => resumeHosts(), [sessions, active]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const now = useClock();
  const sessionId = hosts.find((h) => h.sessionId === chosen)?.sessionId ?? hosts[0]?.sessionId;
  const state = useResume((s) => (sessionId ? s.scans[sessionId] : undefined));
  const desktop = isDesktop();

  useEffect(() => {
    if (sessionId && desktop && !useResume.getState().scans[sessionId]) void rescan(sessionId);
  }, [sessionId, desktop]);

  if (hosts.length === 0)
    return <EmptyState title="Connect to a host first" description="Resume looks for agents running in tmux and recent Claude Code and Codex conversations on a connected host." />;

  const act = async (run: () => Promise<string>) => {
    setBusy(true);
    setFailure(await runResumeAction(run));
    setBusy(false);
  };
  const scan = state?.scan;
  return (
    <div className="flex flex-col gap-4" data-resume-host={sessionId}>
      <div className="flex items-center gap-2">
        <select aria-label="Host" className="rounded border border-line bg-surface px-2 py-1 text-sm" value={sessionId} onChange={(e) => setChosen(e.target.value)}>
          {hosts.map((h) => (
            <option key={h.sessionId} value={h.sessionId}>
              {h.label}
            </option>
          ))}
        </select>
        <Button size="sm" disabled={!desktop || state?.scanning} onClick={() => sessionId && void rescan(sessionId)}>
          Scan
        </Button>
        <span className="text-xs text-muted">
          {!desktop
            ? "Scanning a host needs the Quenvel desktop app."
            : state?.scannedAt
              ? "Scanned " + ageInSentence((now - state.scannedAt) / 1000) + " in the background. Nothing was typed into your terminal."
              : ""}
        </span>
      </div>
      {state?.error && <div className="text-sm text-danger">{state.error}</div>}
      {failure && <div className="text-sm text-danger">{failure}</div>}
      {scan && sessionId && (
        <>
          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-medium">Running in tmux</h3>
            {scan.panes.length === 0 ? (
              <div className="text-sm text-muted">{scan.tmuxAvailable ? "No tmux pane is running an agent." : "tmux is not installed on this host."}</div>
            ) : (
              scan.panes.map((p) => (
                <div key={p.tmuxSession + ":" + p.pane} data-resume-pane={p.tmuxSession + ":" + p.pane} className="flex items-center gap-2 rounded border border-line px-2 py-1.5 text-sm">
                  <span className="font-medium">{AGENT_NAMES[p.kind]}</span>
                  <span className="font-mono text-xs">{p.tmuxSession + ":" + p.pane}</span>
                  <span className="min-w-0 flex-1 truncate text-muted">{p.cwd}</span>
                  {p.attached && (
                    <span title="A tmux client is attached to this session">
                      <Badge tone="neutral">Attached</Badge>
                    </span>
                  )}
                  <Button size="sm" disabled={busy} onClick={() => void act(() => attachPane(sessionId, p))}>
                    Attach
                  </Button>
                </div>
              ))
            )}
          </section>
          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-medium">Recent conversations</h3>
            {scan.sessions.length === 0 ? (
              <div className="text-sm text-muted">No Claude Code or Codex conversations found on this host.</div>
            ) : (
              scan.sessions.map((c) => (
                <div key={c.kind + c.id} data-resume-conversation={c.id} className="flex items-center gap-2 rounded border border-line px-2 py-1.5 text-sm">
                  <div className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate font-medium">{c.title || "Untitled conversation"}</span>
                    <span className="truncate text-xs text-muted">
                      {AGENT_NAMES[c.kind]}
                      {c.cwd ? " · " + c.cwd : ""}
                      {c.updatedAt ? " · " + ageInSentence((now - c.updatedAt) / 1000) : ""}
                    </span>
                  </div>
                  <Button size="sm" disabled={busy} onClick={() => void act(() => resumeConversation(sessionId, c))}>
                    Resume
                  </Button>
                </div>
              ))
            )}
          </section>
        </>
      )}
    </div>
  );
}

// --- Transcripts ---

function TranscriptsTab() {
  const saved = useSavedTranscripts((s) => s.saved);
  const error = useSavedTranscripts((s) => s.error);
  const asked = useHub((s) => s.transcriptId);
  useAgentStore((s) => s.records);
  const now = useClock();
  const [query, setQuery] = useState("");
  const [clicked, setClicked] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<AgentTranscript | null>(null);
  useEffect(() => void reloadTranscripts(), []);
  useEffect(() => prepareSearchSoon(saved), [saved]);
  const live = liveWithEvents();
  const listed = mergeTranscripts(saved, live);
  const liveIds = new Set(listed.filter((l) => l.live).map((l) => l.transcript.id));
  const words = queryWords(query);
  const results = searchTranscripts(
    listed.map((l) => l.transcript),
    query,
  );
  const idOf = (l: { transcript: AgentTranscript }) => l.transcript.id;
  const askedId = asked?.startsWith("live:") ? conversationOf(asked.slice(5))?.id : asked;
  const selected = results.find((r) => idOf(r) === askedId) ?? results.find((r) => idOf(r) === clicked) ?? results[0];

  if (listed.length === 0)
    return (
      <EmptyState
        title="No transcripts yet"
        description={
          error ??
          (!savesTranscripts()
            ? "Saving transcripts is off in Settings. Live conversations still appear here while they run."
            : "Conversations with agents appear here, with secrets hidden, and stay on this computer.")
        }
      />
    );

  const t = selected?.transcript;
  const shownEvents = t ? (words.length > 0 ? selected.events.map((i) => t.events[i]) : t.events) : [];
  return (
    <div className="flex min-h-[24rem] gap-4">
      <div className="flex w-[20rem] shrink-0 flex-col gap-2">
        <Input aria-label="Search all transcripts" placeholder="Search all transcripts" value={query} onChange={(e) => setQuery(e.target.value)} />
        {results.length === 0 ? (
          <div className="text-sm text-muted">No transcript mentions that.</div>
        ) : (
          <div className="flex flex-col gap-1 overflow-auto" role="listbox" aria-label="Transcripts">
            {results.map((r) => (
              <button
                type="button"
                role="option"
                aria-selected={r === selected}
                key={idOf(r)}
                data-transcript-row={idOf(r)}
                className={cn("flex flex-col rounded-md border px-2 py-1.5 text-left text-sm", r === selected ? "border-accent bg-accent/10" : "border-line")}
                onClick={() => {
                  useHub.setState({ transcriptId: null });
                  setClicked(idOf(r));
                }}
              >
                <span className="truncate font-medium">{r.transcript.title || "Untitled"}</span>
                <span className="truncate text-xs text-muted">
                  {r.transcript.name} {r.transcript.hostLabel} {"· " + ageSince(r.transcript.updatedAt, now)}
                  {liveIds.has(idOf(r)) ? " · Live" : ""}
                  {words.length > 0 ? " · " + r.events.length + " matches" : ""}
                </span>
              </button>
            ))}
          </div>
        )}
      </div>
      {t && (
        <div className="flex min-w-0 flex-1 flex-col gap-2" data-transcript={t.id}>
          <div className="flex items-center gap-2">
            <div className="flex min-w-0 flex-1 flex-col">
              <span className="truncate font-medium">{t.title || "Untitled"}</span>
              <span className="text-xs text-muted">{new Date(t.startedAt).toLocaleString()}</span>
            </div>
            <Button size="sm" onClick={() => void navigator.clipboard?.writeText(redactTranscriptText(transcriptAsText(t))).catch(() => {})}>
              Copy as text
            </Button>
            {!liveIds.has(t.id) && (
              <Button size="sm" variant="danger" onClick={() => setDeleting(t)}>
                Delete transcript
              </Button>
            )}
          </div>
          <div className="text-xs text-muted">{t.name + " on " + (t.hostLabel || "a local session") + (t.cwd ? " in " + t.cwd : "")}</div>
          <div className="flex max-h-[28rem] flex-col gap-2 overflow-auto text-sm">
            {shownEvents.map((e, i) => (
              <FeedEvent key={i} role={e.role} text={e.text} detail={e.detail} words={words} />
            ))}
          </div>
        </div>
      )}
      <Dialog
        open={deleting !== null}
        onClose={() => setDeleting(null)}
        size="sm"
        layer="alert"
        role="alertdialog"
        title="Delete transcript?"
        description={deleting ? "The saved conversation with " + deleting.name + " on " + (deleting.hostLabel || "this session") + " is deleted from this computer." : ""}
        footer={
          <>
            <Button variant="ghost" onClick={() => setDeleting(null)}>
              Cancel
            </Button>
            <Button
              variant="danger"
              onClick={() => {
                const id = deleting!.id;
                setDeleting(null);
                void deleteTranscript(id).catch(() => {});
              }}
            >
              Delete
            </Button>
          </>
        }
      />
    </div>
  );
}
