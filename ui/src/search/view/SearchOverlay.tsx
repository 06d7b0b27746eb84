// "Search everywhere": one dialog over the scrollback of every open pane, every command history
// and, with session logging, the saved session logs. The keys move through the results of the
// shown mode; Enter opens (or, for a command, inserts) the chosen one.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Dialog, EmptyState, Input, Kbd, SegmentedControl } from "../../kit/ui";
import { isDesktop } from "../../bridge/bridge";
import { LogSearch } from "../../logs/view/LogSearch";
import { LOGGING_SERVICE } from "../../logs/model/settings";
import { useServiceEnabled } from "../../shell/store/services";
import { highlightMatches } from "../../shell/view/palette/MatchHighlight";
import { useTerminalStore } from "../../terminal/store";
import { bracketedPasteOn } from "../../terminal/widget/registry";
import { INVALID_PATTERN, PANE_SEARCH_DELAY_MS, paneStatus, panePattern, type PaneHit } from "../model/paneSearch";
import { historyEntries, matchHistory, queryWords, type HistoryMatch } from "../model/historySearch";
import { searchOverlay, type SearchMode } from "../store/searchOverlay";
import { openPaneHit, paneTargets, searchPanes, type PaneSearchProgress } from "../store/paneSearch";
import { historySources } from "../store/historySources";

const PAGE = 8;
export const MULTI_LINE_REFUSED = "This command has more than one line, so the shell would run it. Run it from the History tab.";

const MODES: { value: SearchMode; label: string }[] = [
  { value: "panes", label: "Open panes" },
  { value: "history", label: "Command history" },
  { value: "logs", label: "Session logs" },
];

const toggleClass = (on: boolean) => "rounded px-1.5 py-0.5 text-xs " + (on ? "bg-selected text-fg" : "text-muted hover:bg-hover");

function Toggle({ on, title, onClick, children }: { on: boolean; title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={toggleClass(on)} aria-pressed={on} title={title} aria-label={title} onClick={onClick}>
      {children}
    </button>
  );
}

// The keys every mode shares; `count` and `open` are the shown mode's.
function useResultKeys(count: number, open: (i: number) => void) {
  const [chosen, setChosen] = useState(0);
  useEffect(() => setChosen((c) => (count === 0 ? 0 : Math.min(c, count - 1))), [count]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (count === 0 && e.key !== "Enter") return;
    const move = (by: number, wrap: boolean) => {
      e.preventDefault();
      setChosen((c) => (wrap ? (c + by + count) % count : Math.max(0, Math.min(count - 1, c + by))));
    };
    if (e.key === "ArrowDown") move(1, true);
    else if (e.key === "ArrowUp") move(-1, true);
    else if (e.key === "PageDown") move(PAGE, false);
    else if (e.key === "PageUp") move(-PAGE, false);
    else if (e.key === "Enter" && count > 0) {
      e.preventDefault();
      open(chosen);
    }
  };
  return { chosen, setChosen, onKeyDown };
}

function useChosenInView(chosen: number) {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector(`[data-search-result="${chosen}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [chosen]);
  return list;
}

// ---- open panes ----

function PanesMode({ hide }: { hide: () => void }) {
  const query = searchOverlay((s) => s.queries.panes);
  const o = searchOverlay((s) => s.paneOptions);
  const [progress, setProgress] = useState<(PaneSearchProgress & { query: string }) | null>(null);
  const pattern = useMemo(() => (query === "" ? undefined : panePattern(query, o)), [query, o]);
  useEffect(() => {
    setProgress(null);
    if (!pattern) return;
    let current = true;
    const timer = setTimeout(() => {
      void searchPanes(paneTargets(), pattern, (p) => current && setProgress({ ...p, query }), () => current);
    }, PANE_SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [pattern, query]);
  const flat = useMemo(() => (progress?.panes ?? []).flatMap((p) => p.hits.map((h) => ({ pane: p, hit: h }))), [progress]);
  const open = (i: number) => {
    const f = flat[i];
    if (!f) return;
    hide();
    openPaneHit(f.pane.sessionId, f.hit, query, o);
  };
  const keys = useResultKeys(flat.length, open);
  const list = useChosenInView(keys.chosen);
  const set = (patch: Partial<typeof o>) => searchOverlay.setState({ paneOptions: { ...o, ...patch } });
  const running = pattern !== undefined && pattern !== null && !progress?.done;
  let index = 0;
  return (
    <>
      <div className="flex items-center gap-1">
        <Input
          autoFocus
          aria-label="Search all panes"
          placeholder="Search all panes"
          value={query}
          onChange={(e) => searchOverlay.getState().setQuery("panes", e.currentTarget.value)}
          onKeyDown={keys.onKeyDown}
        />
        <Toggle on={o.caseSensitive} title="Match case" onClick={() => set({ caseSensitive: !o.caseSensitive })}>
          Aa
        </Toggle>
        <Toggle on={o.wholeWord} title="Match whole word" onClick={() => set({ wholeWord: !o.wholeWord })}>
          ab
        </Toggle>
        <Toggle on={o.regex} title="Regular expression" onClick={() => set({ regex: !o.regex })}>
          .*
        </Toggle>
      </div>
      {pattern === null ? (
        <p role="alert" className="px-1 text-xs text-danger" data-search-status>
          {INVALID_PATTERN}
        </p>
      ) : progress?.done && flat.length === 0 ? (
        <EmptyState title="No matches" description="Nothing in the scrollback of the open panes matches." />
      ) : (
        <p className="px-1 text-xs text-muted" data-search-status>
          {paneStatus(query, flat.length, progress?.panes.length ?? 0, progress?.capped ?? false, running)}
        </p>
      )}
      <div ref={list} className="flex max-h-[55vh] flex-col gap-2 overflow-auto">
        {pattern &&
          (progress?.panes ?? []).map((p) => (
            <section key={p.sessionId} data-search-pane={p.sessionId}>
              <h3 className="flex gap-2 px-1 text-xs font-semibold text-muted">
                <span className="truncate">{p.label}</span>
                {p.background && <span className="font-normal">In the background</span>}
                <span className="ml-auto font-normal">
                  {p.hits.length}
                  {p.capped ? "+" : ""}
                </span>
              </h3>
              <ul className="flex flex-col">
                {p.hits.map((h: PaneHit) => {
                  const i = index++;
                  return (
                    <li key={h.row + ":" + h.col}>
                      <button
                        type="button"
                        data-search-result={i}
                        className={"flex w-full gap-2 rounded px-1 py-0.5 text-left font-mono text-xs hover:bg-hover " + (i === keys.chosen ? "bg-selected" : "")}
                        onClick={() => open(i)}
                      >
                        <span className="min-w-0 flex-1 break-all whitespace-pre-wrap">{highlightMatches(h.preview, query, o.caseSensitive)}</span>
                        {h.count > 1 && <span className="shrink-0 text-muted">×{h.count}</span>}
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))}
      </div>
    </>
  );
}

// ---- command history ----

function Highlighted({ text, query }: { text: string; query: string }) {
  const whole = query.trim();
  if (whole && text.toLowerCase().includes(whole.toLowerCase())) return <>{highlightMatches(text, whole, false)}</>;
  const words = queryWords(query);
  if (words.length === 0) return <>{text}</>;
  const re = new RegExp("(" + words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|") + ")", "gi");
  return (
    <>
      {text.split(re).map((part, i) =>
        i % 2 === 1 ? (
          <mark key={i} className="rounded-sm bg-warning/30 text-fg">
            {part}
          </mark>
        ) : (
          part
        ),
      )}
    </>
  );
}

function HistoryMode({ hide }: { hide: () => void }) {
  const query = searchOverlay((s) => s.queries.history);
  const activeId = useTerminalStore((s) => s.activeSessionId);
  const sessions = useTerminalStore((s) => s.sessions);
  const library = useTerminalStore((s) => s.globalHistory);
  const [refused, setRefused] = useState(false);
  const entries = useMemo(() => historyEntries(historySources()), [sessions, library]);
  const shown: HistoryMatch[] = useMemo(() => (query.trim() === "" ? entries.slice(0, 200).map((e) => ({ ...e, score: 0 })) : matchHistory(entries, query)), [entries, query]);
  const active = activeId ? sessions[activeId] : undefined;
  const insert = (i: number) => {
    const m = shown[i];
    if (!m || !active) return;
    // A line break would run the first line unless the terminal takes it as a paste.
    if (m.command.includes("\n") && !bracketedPasteOn(active.id)) {
      setRefused(true);
      return;
    }
    hide();
    void useTerminalStore.getState().typeAtPrompt(active.id, m.command);
  };
  const keys = useResultKeys(shown.length, insert);
  const list = useChosenInView(keys.chosen);
  useEffect(() => setRefused(false), [query, keys.chosen]);
  return (
    <>
      <Input
        autoFocus
        aria-label="Search command history"
        placeholder="Search command history"
        value={query}
        onChange={(e) => searchOverlay.getState().setQuery("history", e.currentTarget.value)}
        onKeyDown={keys.onKeyDown}
      />
      {refused ? (
        <p role="alert" className="px-1 text-xs text-danger" data-search-status>
          {MULTI_LINE_REFUSED}
        </p>
      ) : (
        <p className="px-1 text-xs text-muted" data-search-status>
          {active ? "Enter types the command at the prompt without running it" : "Open a session to insert a command"}
        </p>
      )}
      {entries.length === 0 ? (
        <EmptyState title="No history yet" description="Commands you run in any session appear here." />
      ) : shown.length === 0 ? (
        <EmptyState title="No matches" />
      ) : (
        <div ref={list} className="flex max-h-[55vh] flex-col overflow-auto">
          <ul className="flex flex-col" aria-label="Commands">
            {shown.map((m, i) => (
              <li key={m.command}>
                <button
                  type="button"
                  data-search-result={i}
                  data-history-command={m.command}
                  className={"flex w-full items-center gap-2 rounded px-1 py-0.5 text-left text-xs hover:bg-hover " + (i === keys.chosen ? "bg-selected" : "")}
                  onClick={() => insert(i)}
                >
                  <span className="min-w-0 flex-1 truncate font-mono">
                    <Highlighted text={m.command.replace(/\n/g, " ⏎ ")} query={query} />
                  </span>
                  <span className="shrink-0 text-muted" title={m.sources.join(", ")} data-history-source>
                    {m.sources[0]}
                    {m.sources.length > 1 ? " +" + (m.sources.length - 1) : ""}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}

// ---- session logs ----

function LogsMode({ hide }: { hide: () => void }) {
  const query = searchOverlay((s) => s.queries.logs);
  const caseSensitive = searchOverlay((s) => s.logsCaseSensitive);
  const [count, setCount] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const recount = () => setCount(el.querySelectorAll("[data-search-result]").length);
    recount();
    const mo = new MutationObserver(recount);
    mo.observe(el, { childList: true, subtree: true });
    return () => mo.disconnect();
  }, []);
  const open = (i: number) => box.current?.querySelector<HTMLElement>(`[data-search-result="${i}"]`)?.click();
  const keys = useResultKeys(count, open);
  useEffect(() => {
    box.current?.querySelector(`[data-search-result="${keys.chosen}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [keys.chosen]);
  return (
    <div ref={box} className="flex min-h-0 flex-col">
      <LogSearch
        onChosen={hide}
        query={query}
        onQuery={(q) => searchOverlay.getState().setQuery("logs", q)}
        caseSensitive={caseSensitive}
        onCaseSensitive={(on) => searchOverlay.setState({ logsCaseSensitive: on })}
        chosen={keys.chosen}
        onKeyDown={keys.onKeyDown}
      />
    </div>
  );
}

function Hints({ mode }: { mode: SearchMode }) {
  return (
    <div className="flex gap-4 text-2xs text-muted">
      <span>
        <Kbd>↑</Kbd>
        <Kbd>↓</Kbd> Navigate
      </span>
      <span>
        <Kbd>Enter</Kbd> {mode === "history" ? "Insert" : "Open"}
      </span>
      <span>
        <Kbd>Esc</Kbd> Close
      </span>
    </div>
  );
}

export function SearchOverlay() {
  const open = searchOverlay((s) => s.open);
  const wanted = searchOverlay((s) => s.mode);
  const hide = searchOverlay((s) => s.hide);
  const logsOn = useServiceEnabled(LOGGING_SERVICE) && isDesktop();
  if (!open) return null;
  const mode: SearchMode = wanted === "logs" && !logsOn ? "panes" : wanted;
  const modes = MODES.filter((m) => m.value !== "logs" || logsOn);
  return (
    <Dialog open onClose={hide} size="lg" title="Search everywhere" panelAttributes={{ "data-search-overlay": mode }} footer={<Hints mode={mode} />}>
      <div className="flex min-h-0 flex-col gap-2">
        <SegmentedControl size="sm" aria-label="Search in" value={mode} onChange={(m) => searchOverlay.getState().show(m)} items={modes} />
        {mode === "panes" && <PanesMode key="panes" hide={hide} />}
        {mode === "history" && <HistoryMode key="history" hide={hide} />}
        {mode === "logs" && <LogsMode key="logs" hide={hide} />}
      </div>
    </Dialog>
  );
}
