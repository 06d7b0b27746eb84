import { describe, expect, it } from "vitest";
import type { AgentTranscript, TranscriptEvent } from "../../model/records";
import { mergeTranscripts, overLimit, redactTranscript, relativeAge, searchTranscripts, transcriptAsText, VAULT_SECRET_TEXT } from "./transcripts";

const ev = (role: TranscriptEvent["role"], text: string, detail?: string): TranscriptEvent => ({ at: 1, role, text, source: "terminal", ...(detail ? { detail } : {}) });
const tr = (id: string, f: Partial<AgentTranscript> = {}): AgentTranscript => ({ id, sessionId: "s", kind: "claude", name: "Claude Code", hostLabel: "u@web", startedAt: 0, updatedAt: 0, events: [], ...f });

describe("searching transcripts", () => {
  const deploy = tr("a", { title: "deploy the site", events: [ev("user", "start"), ev("agent", "an Error in step 2"), ev("tool", "Ran make")] });
  const other = tr("b", { title: "refactor", events: [ev("agent", "error here")] });
  const inFolder = tr("c", { cwd: "/srv/deploy", events: [ev("tool", "Ran x", "exit error 1")] });

  it.each([
    ["deploy error", [["a", [1]], ["c", [0]]]],
    ["ERROR", [["a", [1]], ["b", [0]], ["c", [0]]]],
    ["deploy missing", []],
    ["   ", [["a", []], ["b", []], ["c", []]]],
  ])("%j", (query, want) => {
    expect(searchTranscripts([deploy, other, inFolder], query).map((m) => [m.transcript.id, m.events])).toEqual(want);
  });
});

describe("keeping transcripts", () => {
  it("drops the oldest past 200 and lets a live conversation stand for its saved copy", () => {
    const items = Array.from({ length: 201 }, (_, i) => ({ id: "t" + i, updatedAt: 1000 + i }));
    expect(overLimit(items)).toEqual(["t0"]);
    const saved = [tr("x", { updatedAt: 5, events: [ev("user", "old")] }), tr("y", { updatedAt: 9 })];
    const live = [tr("x", { updatedAt: 10, events: [ev("user", "new")] }), tr("z", { updatedAt: 20 })];
    expect(mergeTranscripts(saved, live).map((l) => [l.transcript.id, l.live, l.transcript.events[0]?.text])).toEqual([
      ["x", true, "new"],
      ["y", false, undefined],
    ]);
  });

  it("hides a whole text that still holds a vault value after the patterns", () => {
    const r = { redact: (t: string) => t.replace(/sk-\w+/g, "[REDACTED:api-key]"), hasVaultSecret: (t: string) => t.includes("hunter22") };
    const out = redactTranscript(tr("a", { title: "use hunter22", events: [ev("user", "key sk-abc", "pw hunter22 ok")] }), r);
    expect([out.title, out.events[0].text, out.events[0].detail]).toEqual([VAULT_SECRET_TEXT, "key [REDACTED:api-key]", VAULT_SECRET_TEXT]);
  });

  it("copies as text with who said what, details indented", () => {
    const t = tr("a", { events: [ev("user", "fix it"), ev("tool", "Ran npm test", "3 passed"), ev("agent", "Done.")] });
    expect(transcriptAsText(t)).toBe("You: fix it\n\n·: Ran npm test\n  3 passed\n\nClaude Code: Done.");
  });
});

describe("relative ages", () => {
  it.each([
    [0, "now"], [9, "now"], [10, "10s"], [59, "59s"], [60, "1m"], [3599, "60m"], [3600, "1h"], [47 * 3600, "47h"], [48 * 3600, "2d"],
  ])("%d s is %s", (s, want) => expect(relativeAge(s)).toBe(want));
});
