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

// A query word holds no white space, so it is found in a text exactly when it is found in one of
// the text's white-space-free tokens. Each transcript keeps its distinct lower-cased tokens in one
// text (one a line) with the events each comes in: a word is looked for in that short text, not
// in every event, and the events of the tokens holding it are the events it matches. Built once
// per conversation, and again only when the conversation has changed.
interface Index {
  length: number;
  updatedAt: number;
  last: TranscriptEvent | undefined;
  tokens: string;
  tokenStarts: Int32Array;
  eventStarts: Int32Array;
  events: Uint16Array | Int32Array;
}
const indexes = new WeakMap<TranscriptEvent[], Index>();

// What /\s/ matches, by code unit (it matches nothing outside the first plane).
export function isSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0x1680) return c === 0xa0;
  return c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// The tokens as written are told apart by a hash of their characters, so no string is made for
// each one; only the distinct ones are cut out and lower-cased. White space ends a token and
// lower-casing never looks past it, so a token lower-cased alone reads as it does in its text.
function buildIndex(events: TranscriptEvent[]): Omit<Index, "length" | "updatedAt" | "last"> {
  let mask = 1023;
  let slots = new Int32Array(mask + 1);
  const src: string[] = [];
  const from: number[] = [];
  const len: number[] = [];
  const hash: number[] = [];
  const lastEvent: number[] = [];
  const pairToken: number[] = [];
  const pairEvent: number[] = [];

  const add = (s: string, start: number, end: number, h: number, event: number) => {
    const n = end - start;
    let slot = h & mask;
    let id = -1;
    for (let at = slots[slot]; at !== 0; slot = (slot + 1) & mask, at = slots[slot]) {
      const k = at - 1;
      if (hash[k] !== h || len[k] !== n) continue;
      const t = src[k];
      const o = from[k];
      let j = 0;
      while (j < n && t.charCodeAt(o + j) === s.charCodeAt(start + j)) j++;
      if (j === n) {
        id = k;
        break;
      }
    }
    if (id < 0) {
      id = src.length;
      src.push(s);
      from.push(start);
      len.push(n);
      hash.push(h);
      lastEvent.push(-1);
      slots[slot] = id + 1;
      if (src.length * 2 > mask) {
        mask = mask * 2 + 1;
        slots = new Int32Array(mask + 1);
        for (let k = 0; k < src.length; k++) {
          let at = hash[k] & mask;
          while (slots[at] !== 0) at = (at + 1) & mask;
          slots[at] = k + 1;
        }
      }
    }
    if (lastEvent[id] !== event) {
      lastEvent[id] = event;
      pairToken.push(id);
      pairEvent.push(event);
    }
  };
  const scan = (s: string, event: number) => {
    let start = -1;
    let h = 0;
    for (let j = 0; j <= s.length; j++) {
      const c = j < s.length ? s.charCodeAt(j) : 32;
      if (isSpace(c)) {
        if (start >= 0) add(s, start, j, h, event);
        start = -1;
        continue;
      }
      if (start < 0) {
        start = j;
        h = 0x811c9dc5 | 0;
      }
      // Kept to 30 bits, a small integer for the engine.
      h = Math.imul(h ^ c, 0x01000193) & 0x3fffffff;
    }
  };
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    scan(e.text, i);
    if (e.detail) scan(e.detail, i);
  }

  // Tokens that differ only in case become one.
  const lowIds = new Map<string, number>();
  const lowOf = new Int32Array(src.length);
  for (let k = 0; k < src.length; k++) {
    const low = src[k].slice(from[k], from[k] + len[k]).toLowerCase();
    let id = lowIds.get(low);
    if (id === undefined) lowIds.set(low, (id = lowIds.size));
    lowOf[k] = id;
  }
  const count = lowIds.size;
  const eventStarts = new Int32Array(count + 1);
  const seen = new Int32Array(count).fill(-1);
  for (let p = 0; p < pairToken.length; p++) {
    const id = lowOf[pairToken[p]];
    if (seen[id] !== pairEvent[p]) {
      seen[id] = pairEvent[p];
      eventStarts[id + 1]++;
    }
  }
  for (let id = 0; id < count; id++) eventStarts[id + 1] += eventStarts[id];
  const out = events.length <= 0xffff ? new Uint16Array(eventStarts[count]) : new Int32Array(eventStarts[count]);
  const fill = eventStarts.slice(0, count);
  seen.fill(-1);
  for (let p = 0; p < pairToken.length; p++) {
    const id = lowOf[pairToken[p]];
    if (seen[id] !== pairEvent[p]) {
      seen[id] = pairEvent[p];
      out[fill[id]++] = pairEvent[p];
    }
  }
  const tokenStarts = new Int32Array(count + 1);
  let at = 0;
  let id = 0;
  for (const low of lowIds.keys()) {
    tokenStarts[id++] = at;
    at += low.length + 1;
  }
  tokenStarts[count] = at;
  return { tokens: [...lowIds.keys()].join("\n"), tokenStarts, eventStarts, events: out };
}

function indexOf(t: AgentTranscript): Index {
  const events = t.events;
  const last = events[events.length - 1];
  const known = indexes.get(events);
  if (known && known.length === events.length && known.updatedAt === t.updatedAt && known.last === last) return known;
  const index = { length: events.length, updatedAt: t.updatedAt, last, ...buildIndex(events) };
  indexes.set(events, index);
  return index;
}

// Builds a transcript's search index ahead of its first search.
export function prepareSearch(t: AgentTranscript): void {
  indexOf(t);
}

// Indexes the transcripts a few at a time between the page's other work, so the first search
// finds them ready. The returned function stops it.
export function prepareSearchSoon(list: readonly AgentTranscript[], sliceMs = 8): () => void {
  let i = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const t0 = performance.now();
    while (i < list.length && performance.now() - t0 < sliceMs) indexOf(list[i++]);
    if (i < list.length) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
  return () => clearTimeout(timer);
}

// The token whose line holds the offset `at`.
function tokenAt(starts: Int32Array, at: number): number {
  let lo = 0;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export const queryWords = (query: string): string[] => query.toLowerCase().split(/\s+/).filter(Boolean);

export function searchTranscripts(transcripts: readonly AgentTranscript[], query: string): TranscriptMatch[] {
  const words = queryWords(query);
  if (words.length === 0) return transcripts.map((transcript) => ({ transcript, events: [] }));
  const out: TranscriptMatch[] = [];
  for (const t of transcripts) {
    const head = [t.title ?? "", t.name, t.hostLabel, t.cwd ?? ""].join("\n").toLowerCase();
    const index = indexOf(t);
    const { tokens, tokenStarts, eventStarts } = index;
    const hit = new Uint8Array(t.events.length);
    let all = true;
    let any = false;
    for (const w of words) {
      let found = head.includes(w);
      for (let at = tokens.indexOf(w); at >= 0; ) {
        const k = tokenAt(tokenStarts, at);
        for (let j = eventStarts[k]; j < eventStarts[k + 1]; j++) hit[index.events[j]] = 1;
        found = any = true;
        // The rest of this token holds nothing new for this word.
        at = tokens.indexOf(w, tokenStarts[k + 1]);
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
