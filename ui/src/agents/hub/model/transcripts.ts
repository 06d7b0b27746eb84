// Transcripts as the hub keeps and shows them: redaction before they are stored, the search,
// the merged list of saved and live ones, the text that is copied, relative ages and the order
// of the agent list.
import type { AgentRecord, AgentTranscript, TranscriptEvent } from "../../model/records";
import { needsYou } from "../../model/records";

export const VAULT_SECRET_TEXT = "[REDACTED:vault-secret]";
export const TRANSCRIPTS_KEPT = 200;

export interface TranscriptRedaction {
  redact: (text: string) => string;
  hasVaultSecret: (text: string) => boolean;
  // No rule of this redaction matches across a line break, so text redacted in pieces cut at
  // line starts reads as the whole redacted at once.
  byLines?: boolean;
}

// A vault value the patterns did not catch hides the whole text.
export function redactForStore(text: string, r: TranscriptRedaction): string {
  const out = r.redact(text);
  return r.hasVaultSecret(out) ? VAULT_SECRET_TEXT : out;
}

// What the last save made of a long event's text: its settled head (cut at a line start) stays
// as it was redacted, and a message that only grew is redacted again from there on.
export interface GrownText {
  head: string;
  headOut: string;
  text: string;
  out: string;
}

// Kept per transcript, by event id.
export type RedactionMemo = Map<string, GrownText>;

// Only texts this long are redacted in pieces; the head stops this far before the end, so a
// secret the last chunks cut in two is matched whole in the part redacted again.
export const GROWN_TEXT_MIN = 16 * 1024;
const REDO_TAIL = 8 * 1024;

// Where the settled head may end: a line start at least REDO_TAIL before the end, never after
// the start of a private key, whose block runs over many lines.
function headEnd(text: string, from: number): number {
  let cut = text.lastIndexOf("\n", text.length - REDO_TAIL) + 1;
  const key = text.indexOf("-----BEGIN", from);
  if (key >= 0 && key < cut) cut = text.lastIndexOf("\n", key) + 1;
  return Math.max(cut, from);
}

export function redactGrown(text: string, prev: GrownText | undefined, redact: (text: string) => string): GrownText {
  if (prev?.text === text) return prev;
  const kept = prev !== undefined && text.startsWith(prev.head);
  const head = kept ? prev.head : "";
  const headOut = kept ? prev.headOut : "";
  const cut = headEnd(text, head.length);
  const mid = cut > head.length ? redact(text.slice(head.length, cut)) : "";
  const rest = redact(text.slice(cut));
  return { head: cut > head.length ? text.slice(0, cut) : head, headOut: headOut + mid, text, out: headOut + mid + rest };
}

function redactEvent(e: TranscriptEvent, r: TranscriptRedaction, memo: RedactionMemo | undefined, seen: Set<string>): string {
  if (!memo || !r.byLines || e.id === undefined || e.text.length < GROWN_TEXT_MIN) return redactForStore(e.text, r);
  const grown = redactGrown(e.text, memo.get(e.id), r.redact);
  memo.set(e.id, grown);
  seen.add(e.id);
  return r.hasVaultSecret(grown.out) ? VAULT_SECRET_TEXT : grown.out;
}

// With a memo, long texts that grew since the last save are redacted from near their old end;
// the memo then holds only this transcript's long events.
export function redactTranscript(t: AgentTranscript, r: TranscriptRedaction, memo?: RedactionMemo): AgentTranscript {
  const seen = new Set<string>();
  const out: AgentTranscript = {
    ...t,
    events: t.events.map((e) => {
      const x: TranscriptEvent = { ...e, text: redactEvent(e, r, memo, seen) };
      if (e.detail !== undefined) x.detail = redactForStore(e.detail, r);
      return x;
    }),
  };
  if (t.title !== undefined) out.title = redactForStore(t.title, r);
  if (memo) for (const id of [...memo.keys()]) if (!seen.has(id)) memo.delete(id);
  return out;
}

// The newest first by updatedAt; what falls past the limit is to be deleted.
export function overLimit(items: readonly { id: string; updatedAt: number }[], keep = TRANSCRIPTS_KEPT): string[] {
  return [...items].sort((a, b) => b.updatedAt - a.updatedAt).slice(keep).map((x) => x.id);
}

export interface TranscriptMatch {
  transcript: AgentTranscript;
  events: number[];
}

// Each transcript's event texts lower-cased into one text with the offset of every event,
// built once and again only when the conversation has changed.
interface Index {
  length: number;
  updatedAt: number;
  last: TranscriptEvent | undefined;
  text: string;
  starts: Int32Array;
}
const indexes = new WeakMap<TranscriptEvent[], Index>();

function indexOf(t: AgentTranscript): Index {
  const events = t.events;
  const last = events[events.length - 1];
  const known = indexes.get(events);
  if (known && known.length === events.length && known.updatedAt === t.updatedAt && known.last === last) return known;
  const starts = new Int32Array(events.length + 1);
  const parts: string[] = new Array(events.length);
  let at = 0;
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    const part = e.detail ? e.text + "\n" + e.detail : e.text;
    starts[i] = at;
    parts[i] = part;
    at += part.length + 1;
  }
  starts[events.length] = at;
  // Lower-casing keeps the length of these texts almost always; where it does not, the
  // pieces are lower-cased one by one so the offsets stay right.
  let text = parts.join("\0").toLowerCase();
  if (text.length !== at - 1 && events.length > 0) {
    at = 0;
    for (let i = 0; i < parts.length; i++) {
      parts[i] = parts[i].toLowerCase();
      starts[i] = at;
      at += parts[i].length + 1;
    }
    starts[events.length] = at;
    text = parts.join("\0");
  }
  const index = { length: events.length, updatedAt: t.updatedAt, last, text, starts };
  indexes.set(events, index);
  return index;
}

export const queryWords = (query: string): string[] => query.toLowerCase().split(/\s+/).filter(Boolean);

export function searchTranscripts(transcripts: readonly AgentTranscript[], query: string): TranscriptMatch[] {
  const words = queryWords(query);
  if (words.length === 0) return transcripts.map((transcript) => ({ transcript, events: [] }));
  const out: TranscriptMatch[] = [];
  for (const t of transcripts) {
    const head = [t.title ?? "", t.name, t.hostLabel, t.cwd ?? ""].join("\n").toLowerCase();
    const { text, starts } = indexOf(t);
    const hit = new Uint8Array(t.events.length);
    let all = true;
    let any = false;
    for (const w of words) {
      let found = head.includes(w);
      let e = 0;
      for (let at = text.indexOf(w); at >= 0; at = text.indexOf(w, at + 1)) {
        while (starts[e + 1] <= at) e++;
        hit[e] = 1;
        found = any = true;
        // The rest of this event holds nothing new for this word.
        at = starts[e + 1] - 1;
      }
      if (!found) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    const events: number[] = [];
    if (any) for (let i = 0; i < hit.length; i++) if (hit[i]) events.push(i);
    out.push({ transcript: t, events });
  }
  return out;
}

// Saved transcripts with the live conversations that have events; a live one stands for the
// saved one with its id. Newest first.
export interface ListedTranscript {
  transcript: AgentTranscript;
  live: boolean;
}

export function mergeTranscripts(saved: readonly AgentTranscript[], live: readonly AgentTranscript[]): ListedTranscript[] {
  const byId = new Map<string, ListedTranscript>();
  for (const t of saved) byId.set(t.id, { transcript: t, live: false });
  for (const t of live) if (t.events.length > 0) byId.set(t.id, { transcript: t, live: true });
  return [...byId.values()].sort((a, b) => b.transcript.updatedAt - a.transcript.updatedAt);
}

export const liveKey = (sessionId: string) => "live:" + sessionId;

export function transcriptAsText(t: AgentTranscript): string {
  return t.events
    .map((e) => {
      const who = e.role === "user" ? "You" : e.role === "tool" ? "·" : t.name;
      return who + ": " + e.text + (e.detail ? "\n  " + e.detail : "");
    })
    .join("\n\n");
}

export function relativeAge(seconds: number): string {
  const s = Math.max(0, seconds);
  if (s < 10) return "now";
  if (s < 60) return Math.round(s) + "s";
  if (s < 3600) return Math.round(s / 60) + "m";
  if (s < 48 * 3600) return Math.round(s / 3600) + "h";
  return Math.round(s / 86400) + "d";
}

export function ageInSentence(seconds: number): string {
  const a = relativeAge(seconds);
  return a === "now" ? "just now" : a + " ago";
}

export const ageSince = (then: number, now: number) => relativeAge((now - then) / 1000);

export function orderAgents(records: readonly AgentRecord[]): AgentRecord[] {
  const rank = (r: AgentRecord) => (needsYou(r) ? 0 : r.status !== "exited" ? 1 : 2);
  return [...records].sort((a, b) => rank(a) - rank(b) || b.lastActivityAt - a.lastActivityAt);
}

export function rowSummary(r: AgentRecord): string {
  return r.prompt?.text || r.activity || r.title || "No activity yet";
}

// The last 40 lines of a screen up to its last non-blank one.
export function screenTail(lines: readonly string[] | undefined, n = 40): string[] {
  if (!lines) return [];
  let end = lines.length;
  while (end > 0 && lines[end - 1].trim() === "") end--;
  return lines.slice(Math.max(0, end - n), end);
}

export type ToolIcon = "terminal" | "edit" | "file" | "globe" | "search" | "list" | "tool";

export function toolIcon(text: string): ToolIcon {
  const first = text.trim().split(/\s+/)[0] ?? "";
  if (first === "Ran") return "terminal";
  if (["Edited", "Wrote", "Created", "Added", "Deleted", "Updated", "Committed"].includes(first)) return "edit";
  if (first === "Read" || first === "Listed") return "file";
  if (/^Searched the web\b/.test(text.trim()) || first === "Fetched") return "globe";
  if (first === "Searched" || first === "Explored") return "search";
  if (/plan/i.test(text)) return "list";
  return "tool";
}
