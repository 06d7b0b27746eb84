import { describe, expect, it } from "vitest";
import type { AgentTranscript, TranscriptEvent } from "../../model/records";
import { redactText } from "../../../copilot/model/redaction";
import {
  GROWN_TEXT_MIN, isSpace, mergeTranscripts, overLimit, redactGrown, redactTranscript, relativeAge, searchTranscripts, transcriptAsText, VAULT_SECRET_TEXT,
  type GrownText, type RedactionMemo,
} from "./transcripts";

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

// The search's word index must find what a scan of every event's lower-cased text finds.
describe("searching transcripts as a scan of every event would", () => {
  const scan = (ts: AgentTranscript[], query: string) => {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    return ts.flatMap((t) => {
      const texts = t.events.map((e) => (e.detail ? e.text + "\n" + e.detail : e.text).toLowerCase());
      const events = words.length ? texts.flatMap((x, i) => (words.some((w) => x.includes(w)) ? [i] : [])) : [];
      const head = [t.title ?? "", t.name, t.hostLabel, t.cwd ?? ""].join("\n").toLowerCase();
      const ok = words.every((w) => head.includes(w) || events.some((i) => texts[i].includes(w)));
      return ok ? [[t.id, events]] : [];
    });
  };
  const pieces = ["Error", "ERROR:", "error", "deploy", "re-deploy", "İstanbul", "ΟΔΟΣ", "straße", "STRASSE", "a\u00a0b", "x\u3000y", "tab\tbed", "\u2028", "/srv/app", "é", "e\u0301", "😀", "ab", "ba", " ", "  ", "\n"];
  let seed = 11;
  const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  const text = () => Array.from({ length: 1 + rnd(8) }, () => pieces[rnd(pieces.length)]).join(rnd(3) ? " " : "");
  const list = Array.from({ length: 30 }, (_, t) =>
    tr("t" + t, { title: rnd(4) ? undefined : text(), events: Array.from({ length: rnd(40) }, () => ev(rnd(2) ? "agent" : "tool", text(), rnd(3) ? undefined : text())) }),
  );

  it.each(["error", "ERROR", "err or", "deploy error", "re-", "istanbul", "i̇stanbul", "οδος", "οδοσ", "straße", "strasse", "a b", "a\u00a0b", "b x", "bed", "abba", "😀 é", "e\u0301", ":", "/srv", "zebrafish", "  "])("%j", (q) => {
    expect(searchTranscripts(list, q).map((m) => [m.transcript.id, m.events])).toEqual(scan(list, q));
  });

  it("finds what a live conversation says after its last search", () => {
    const t = tr("live", { events: [ev("agent", "starting")] });
    expect(searchTranscripts([t], "timeout")).toEqual([]);
    t.events.push(ev("tool", "Ran tests", "Timeout after 5s"));
    expect(searchTranscripts([t], "timeout").map((m) => m.events)).toEqual([[1]]);
  });

  it("splits words where the query does", () => {
    for (let c = 0; c <= 0xffff; c++) if (isSpace(c) !== /\s/.test(String.fromCharCode(c))) expect([c, isSpace(c)]).toEqual([c, !isSpace(c)]);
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

describe("redacting a message that grows", () => {
  const redact = (t: string) => redactText(t).text;
  const filler = (n: number) => Array.from({ length: n }, (_, i) => "line " + i + " of the agent's long answer").join("\n") + "\n";
  const key = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + "b3BlbnNzaC1rZXktdjEAAAAA\n".repeat(40) + "-----END OPENSSH PRIVATE KEY-----\n";
  const token = "ghp_" + "A1b2C3d4".repeat(5);
  // Each case is a message streamed in chunks of the given size; every save sees the text so far.
  it.each([
    ["a token cut in two by the chunks", filler(900) + "export GITHUB_TOKEN=" + token + "\n" + filler(400), 4093],
    ["a token in the last chunk only", filler(1200) + "curl -H 'Authorization: Bearer " + token + "'", 997],
    ["a private key over many lines and chunks", filler(700) + key + filler(700), 1500],
    ["a key that begins early and never ends", filler(50) + "-----BEGIN RSA PRIVATE KEY-----\n" + "MIIEowIBAAKCAQEA\n".repeat(2500), 2048],
    ["one long line", "x".repeat(30_000) + " password=" + "hunter2hunter2 " + "y".repeat(30_000), 3000],
  ])("%s reads as the whole text redacted at once", (_name, text, size) => {
    let grown: GrownText | undefined;
    for (let end = size; end < text.length + size; end += size) {
      const now = text.slice(0, end);
      grown = redactGrown(now, grown, redact);
      expect(grown.out).toBe(redact(now));
    }
    expect(grown!.out).not.toContain(token);
  });

  it("starts again when the text was not only added to", () => {
    const first = redactGrown(filler(2000), undefined, redact);
    expect(first.head.length).toBeGreaterThan(0);
    const changed = "ghp_" + "Z9y8X7w6".repeat(5) + "\n" + filler(2000).slice(60);
    expect(redactGrown(changed, first, redact).out).toBe(redact(changed));
    expect(redactGrown(first.text, first, redact)).toBe(first);
  });

  it("saves only long events in pieces, and forgets the ones gone from the transcript", () => {
    const calls: number[] = [];
    const r = { redact: (t: string) => (calls.push(t.length), redact(t)), hasVaultSecret: () => false, byLines: true };
    const long = filler(2000);
    const memo: RedactionMemo = new Map([["gone", redactGrown("old", undefined, redact)]]);
    const t = tr("a", { events: [{ ...ev("agent", long), id: "0" }, { ...ev("user", "short"), id: "1" }] });
    redactTranscript(t, r, memo);
    expect([...memo.keys()]).toEqual(["0"]);
    calls.length = 0;
    const more = long + filler(10);
    const out = redactTranscript(tr("a", { events: [{ ...ev("agent", more), id: "0" }] }), r, memo);
    expect(out.events[0].text).toBe(redact(more));
    expect(Math.max(...calls)).toBeLessThan(GROWN_TEXT_MIN);
  });
});
