import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";

// The core is replaced at the bridge: each search waits until the test answers it.
const searches: { args: Record<string, unknown>; answer: (r: unknown) => void }[] = [];
vi.mock("../../bridge/bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge/bridge")>();
  return {
    ...real,
    isDesktop: () => true,
    invokeCommand: (command: string, args: Record<string, unknown> = {}) =>
      new Promise((answer) => {
        if (command === "session_log_search") searches.push({ args, answer });
      }),
  };
});

const { useTerminalStore } = await import("../../terminal/store");
const { useLogsView } = await import("../store/logsView");
const { LogSearch } = await import("./LogSearch");
const { useState } = await import("react");

function Held({ onChosen }: { onChosen: () => void }) {
  const [query, setQuery] = useState("");
  const [cs, setCs] = useState(false);
  return <LogSearch onChosen={onChosen} query={query} onQuery={setQuery} caseSensitive={cs} onCaseSensitive={setCs} />;
}

const hit = (name: string, line: number, text: string) => ({ files: [{ name, kind: "log", modified: 1, matches: [{ line, text }], more: false }], filesSearched: 3, truncated: false });
const type = (value: string) => act(() => void fireEvent.change(screen.getByLabelText("Search session logs"), { target: { value } }));
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe("the logs search", () => {
  const chosen = vi.fn();
  beforeEach(() => {
    vi.useFakeTimers();
    searches.length = 0;
    chosen.mockReset();
    useTerminalStore.setState({ settings: { sessionLogging: { folder: "  /srv/logs " } } });
    useLogsView.setState({ open: false, focus: undefined });
    render(<Held onChosen={chosen} />);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("searches 300 ms after the last keystroke, once the trimmed query has two characters", () => {
    type(" a ");
    wait(1000);
    expect(searches).toHaveLength(0);
    type(" ab");
    wait(200);
    type(" abc ");
    wait(299);
    expect(searches).toHaveLength(0);
    wait(1);
    expect(searches.map((s) => s.args)).toEqual([{ folder: "/srv/logs", query: "abc", caseSensitive: false, maxResults: 500 }]);
    fireEvent.click(screen.getByRole("button", { name: "Aa" }));
    wait(300);
    expect(searches[1].args).toMatchObject({ query: "abc", caseSensitive: true });
  });

  it("shows only the newest answer, and a chosen line opens the logs view there", async () => {
    type("err");
    wait(300);
    type("error");
    wait(300);
    await act(async () => searches[1].answer(hit("b.log", 7, "an error here")));
    await act(async () => searches[0].answer(hit("a.log", 1, "err")));
    expect(screen.queryByText("a.log")).toBeNull();
    const line = document.querySelector('[data-log-search-hit="7"]') as HTMLElement;
    expect(line.textContent).toBe("7an error here");
    expect(line.querySelector("mark")?.textContent).toBe("error");
    fireEvent.click(line);
    expect(chosen).toHaveBeenCalled();
    expect(useLogsView.getState()).toMatchObject({ open: true, focus: { name: "b.log", line: 7, query: "error" } });
  });

  it("counts the lines and files, with + when cut", async () => {
    expect(screen.getByText("Searches text logs and the AI audit log (not recordings)")).toBeTruthy();
    type("err");
    wait(300);
    await act(async () => searches[0].answer({ ...hit("a.log", 2, "err"), truncated: true }));
    expect(screen.getByText("1+ lines in 1 of 3 files")).toBeTruthy();
  });

  it("says when nothing matched", async () => {
    type("zz");
    wait(300);
    await act(async () => searches[0].answer({ files: [], filesSearched: 3, truncated: false }));
    expect(screen.getByText("No matches")).toBeTruthy();
    expect(screen.getByText("No saved text log or audit log has this text.")).toBeTruthy();
  });
});
