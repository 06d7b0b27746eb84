// The logs mode of the search overlay: matching lines of every text log and audit file, grouped
// by file; a chosen line opens the logs view at it.
import { useState } from "react";
import { Input } from "../../kit/ui";
import { highlightMatches } from "../../shell/view/palette/MatchHighlight";
import { useLogsView } from "../store/logsView";
import { useLogSearch, type LogSearchState } from "./useLogSearch";

const toggleClass = (on: boolean) => "rounded px-1.5 py-0.5 text-xs " + (on ? "bg-selected text-fg" : "text-muted hover:bg-hover");

function Status({ found }: { found: LogSearchState }) {
  const line = (text: string, role?: "alert") => (
    <p className={"px-1 text-xs " + (role ? "text-danger" : "text-muted")} role={role} data-log-search-status>
      {text}
    </p>
  );
  if (found.state === "idle") return line("Type at least 2 characters to search your session logs.");
  if (found.state === "searching") return line("Searching…");
  if (found.state === "failed") return line(found.error, "alert");
  const { files, filesSearched, truncated } = found.result;
  if (files.length === 0) return line(filesSearched === 1 ? "No matches in 1 file." : "No matches in " + filesSearched + " files.");
  return truncated ? line("Showing the first matches only.") : null;
}

export function LogSearch({ onChosen }: { onChosen: () => void }) {
  const [query, setQuery] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const found = useLogSearch(query, caseSensitive);
  const choose = (name: string, line: number, q: string) => {
    onChosen();
    useLogsView.getState().show({ name, line, query: q });
  };
  return (
    <div className="flex min-h-0 flex-col gap-2" data-log-search>
      <div className="flex items-center gap-2">
        <Input autoFocus aria-label="Search session logs" placeholder="Search session logs" value={query} onChange={(e) => setQuery(e.currentTarget.value)} />
        <button type="button" className={toggleClass(caseSensitive)} aria-pressed={caseSensitive} title="Match case" onClick={() => setCaseSensitive((c) => !c)}>
          Aa
        </button>
      </div>
      <Status found={found} />
      {found.state === "done" && (
        <div className="flex max-h-[60vh] flex-col gap-3 overflow-auto">
          {found.result.files.map((f) => (
            <section key={f.name} aria-label={f.name} data-log-search-file={f.name}>
              <h3 className="truncate px-1 text-xs font-semibold text-muted">{f.name}</h3>
              <ul className="flex flex-col">
                {f.matches.map((m) => (
                  <li key={m.line}>
                    <button
                      type="button"
                      className="flex w-full gap-2 rounded px-1 py-0.5 text-left font-mono text-xs hover:bg-hover"
                      data-log-search-hit={m.line}
                      onClick={() => choose(f.name, m.line, found.query)}
                    >
                      <span className="w-12 shrink-0 text-right text-muted">{m.line}</span>
                      <span className="min-w-0 break-all whitespace-pre-wrap">{highlightMatches(m.text, found.query, caseSensitive)}</span>
                    </button>
                  </li>
                ))}
              </ul>
              {f.more && <p className="px-1 text-xs text-muted">More matches in this file are not shown.</p>}
            </section>
          ))}
        </div>
      )}
    </div>
  );
}
