// The find bar over a terminal: incremental search of the output with the widget's search
// add-on; Enter or F3 finds the next match, Shift+Enter or Shift+F3 the previous, Escape closes.
import { useEffect, useRef, useState } from "react";
import { focusTerminal, getTerminal } from "../widget/registry";
import { closeFindBar, useFindState } from "../store/findState";
import { clearSearch, findInTerminal, onSearchResults, resultText, type FindOptions, type FindOutcome, type SearchResults } from "../widget/search";

// The requested text is selected once the terminal has drawn the bar's opening.
const REQUEST_SELECT_MS = 30;

const toggleClass = (on: boolean) =>
  "rounded px-1.5 py-0.5 text-xs " + (on ? "bg-selected text-fg" : "text-muted hover:bg-hover");

export function FindBar({ sessionId }: { sessionId: string }) {
  const opened = useFindState((s) => s.open[sessionId]);
  if (!opened) return null;
  return <FindBarOpen sessionId={sessionId} opened={opened} />;
}

function FindBarOpen({ sessionId, opened }: { sessionId: string; opened: number }) {
  const input = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState("");
  const [opts, setOpts] = useState<FindOptions>({ caseSensitive: false, regex: false, wholeWord: false });
  const [results, setResults] = useState<SearchResults | null>(null);
  const [outcome, setOutcome] = useState<FindOutcome | null>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
    const request = useFindState.getState().requests[sessionId];
    if (!request) return;
    const o = { caseSensitive: !!request.caseSensitive, regex: !!request.regex, wholeWord: !!request.wholeWord };
    setQuery(request.query);
    setOpts(o);
    const timer = setTimeout(() => {
      const sel = request.select;
      if (sel) getTerminal(sessionId)?.select(sel.col, sel.row, sel.length);
      run(request.query, o, "next", true);
    }, REQUEST_SELECT_MS);
    return () => clearTimeout(timer);
  }, [opened, sessionId]);

  useEffect(() => {
    const term = getTerminal(sessionId);
    if (!term) return;
    const stop = onSearchResults(term, setResults);
    return () => {
      stop();
      clearSearch(term);
    };
  }, [sessionId]);

  const run = (q: string, o: FindOptions, direction: "next" | "previous", incremental: boolean) => {
    const term = getTerminal(sessionId);
    if (!term) return;
    const r = findInTerminal(term, q, o, direction, incremental);
    setOutcome(r);
    if (r === "cleared" || r === "invalid" || r === "failed") setResults(null);
  };

  const close = () => {
    closeFindBar(sessionId);
    focusTerminal(sessionId);
  };

  const toggle = (key: keyof FindOptions) => {
    const next = { ...opts, [key]: !opts[key] };
    setOpts(next);
    run(query, next, "next", true);
  };

  return (
    <div
      className="absolute right-3 top-2 z-20 flex items-center gap-1 rounded-md border border-line-strong bg-overlay px-2 py-1 text-fg shadow-popover"
      data-find-bar={sessionId}
    >
      <input
        ref={input}
        aria-label="Find"
        className="w-48 bg-transparent px-1 text-sm outline-none"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          run(e.target.value, opts, "next", true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === "F3") {
            e.preventDefault();
            run(query, opts, e.shiftKey ? "previous" : "next", false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      <span className="min-w-16 text-xs text-muted" data-find-count>
        {query ? resultText(results, outcome, opts.regex) : ""}
      </span>
      <button type="button" className={toggleClass(opts.caseSensitive)} aria-pressed={opts.caseSensitive} title="Match case" aria-label="Match case" onClick={() => toggle("caseSensitive")}>
        Aa
      </button>
      <button type="button" className={toggleClass(opts.wholeWord)} aria-pressed={opts.wholeWord} title="Match whole word" aria-label="Match whole word" onClick={() => toggle("wholeWord")}>
        ab
      </button>
      <button type="button" className={toggleClass(opts.regex)} aria-pressed={opts.regex} title="Regular expression" aria-label="Regular expression" onClick={() => toggle("regex")}>
        .*
      </button>
      <button type="button" className={toggleClass(false)} title="Previous match (Shift+Enter)" aria-label="Previous match (Shift+Enter)" onClick={() => run(query, opts, "previous", false)}>
        ↑
      </button>
      <button type="button" className={toggleClass(false)} title="Next match (Enter)" aria-label="Next match (Enter)" onClick={() => run(query, opts, "next", false)}>
        ↓
      </button>
      <button type="button" className={toggleClass(false)} title="Close (Esc)" aria-label="Close (Esc)" onClick={close}>
        ✕
      </button>
    </div>
  );
}
