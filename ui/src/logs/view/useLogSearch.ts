// The logs mode of the search overlay: a search 300 ms after the last keystroke once the trimmed
// query has two characters; only the newest search's answer is kept.
import { useEffect, useState } from "react";
import { errorMessage, searchLogs, type LogSearchResult } from "../store/commands";

export const SEARCH_DELAY_MS = 300;
export const SEARCH_MIN_CHARS = 2;

export type LogSearchState =
  | { state: "idle" }
  | { state: "searching"; query: string }
  | { state: "done"; query: string; result: LogSearchResult }
  | { state: "failed"; query: string; error: string };

export function useLogSearch(rawQuery: string, caseSensitive: boolean): LogSearchState {
  const query = rawQuery.trim();
  const [found, setFound] = useState<LogSearchState>({ state: "idle" });
  useEffect(() => {
    if (query.length < SEARCH_MIN_CHARS) {
      setFound({ state: "idle" });
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      setFound({ state: "searching", query });
      searchLogs(query, caseSensitive).then(
        (result) => current && setFound({ state: "done", query, result }),
        (e) => current && setFound({ state: "failed", query, error: errorMessage(e) }),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, caseSensitive]);
  return found;
}
