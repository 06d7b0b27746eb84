// The logs mode of the search overlay: matching lines of every text log and audit file, grouped
// by file; a chosen line opens the logs view at it.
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
  if (found.state === "idle") return line("Searches text logs and the AI audit log (not recordings)");
  if (found.state === "searching") return line("Searching…");
  if (found.state === "failed") return line(found.error, "alert");
  const { files, filesSearched, truncated } = found.result;
  if (files.length === 0)
    return (
      <div className="px-1 py-6 text-center" data-log-search-status>
        <p className="text-sm font-medium">No matches</p>
        <p className="text-xs text-muted">No saved text log or audit log has this text.</p>
      </div>
    );
  const lines = files.reduce((n, f) => n + f.matches.length, 0);
  const cut = truncated || files.some((f) => f.more);
  return line(lines + (cut ? "+" : "") + (lines === 1 && !cut ? " line" : " lines") + " in " + files.length + " of " + filesSearched + (filesSearched === 1 ? " file" : " files"));
}

export interface LogSearchProps {
  onChosen: () => void;
  query: string;
  onQuery: (q: string) => void;
  caseSensitive: boolean;
  onCaseSensitive: (on: boolean) => void;
  // The result the keys have chosen, counted over every file's lines.
  chosen?: number;
  onKeyDown?: (e: React.KeyboardEvent) => void;
}

export function LogSearch({ onChosen, query, onQuery, caseSensitive, onCaseSensitive, chosen = -1, onKeyDown }: LogSearchProps) {
  const found = useLogSearch(query, caseSensitive);
  const choose = (name: string, line: number, q: string) => {
    onChosen();
    useLogsView.getState().show({ name, line, query: q });
  };
  let index = 0;
  return (
    <div className="flex min-h-0 flex-col gap-2" data-log-search>
      <div className="flex items-center gap-2">
        <Input autoFocus aria-label="Search session logs" placeholder="Search session logs" value={query} onChange={(e) => onQuery(e.currentTarget.value)} onKeyDown={onKeyDown} />
        <button type="button" className={toggleClass(caseSensitive)} aria-pressed={caseSensitive} title="Match case" onClick={() => onCaseSensitive(!caseSensitive)}>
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
                {f.matches.map((m) => {
                  const i = index++;
                  return (
                    <li key={m.line}>
                      <button
                        type="button"
                        className={"flex w-full gap-2 rounded px-1 py-0.5 text-left font-mono text-xs hover:bg-hover " + (i === chosen ? "bg-selected" : "")}
                        data-log-search-hit={m.line}
                        data-search-result={i}
                        onClick={() => choose(f.name, m.line, found.query)}
                      >
                        <span className="w-12 shrink-0 text-right text-muted">{m.line}</span>
                        <span className="min-w-0 break-all whitespace-pre-wrap">{highlightMatches(m.text, found.query, caseSensitive)}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))}
        </div>
      )}
    </div>
  );
}
