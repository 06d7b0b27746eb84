// Texts with their matched characters marked, for result lists.
import { markedRuns, occurrencePositions } from "../../model/palette";

function Marked({ text, positions }: { text: string; positions: readonly number[] }) {
  return (
    <>
      {markedRuns(text, positions).map((r, i) =>
        r.marked ? (
          <mark key={i} className="bg-transparent font-medium text-fg">
            {r.text}
          </mark>
        ) : (
          <span key={i}>{r.text}</span>
        ),
      )}
    </>
  );
}

export function MatchHighlight({ text, positions }: { text: string; positions?: readonly number[] }) {
  if (!positions || positions.length === 0) return <>{text}</>;
  return <Marked text={text} positions={positions} />;
}

export function highlightMatches(text: string, query: string, caseSensitive = false) {
  if (!query) return <>{text}</>;
  return <Marked text={text} positions={occurrencePositions(text, query, caseSensitive)} />;
}
