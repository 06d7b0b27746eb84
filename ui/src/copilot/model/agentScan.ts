// Reading Claude Code and Codex token counts from their session logs on a host: the script
// that lists the logs and reads byte windows of them through a small awk extractor, and the
// page's side: which windows to read, what the records mean, and the usage rows they make.
import type { TokenUsage } from "./limits";
import { localDay, type UsageRow } from "./usage";

export const LIST_DAYS = 32;
export const LIST_TIMEOUT_SECS = 60;
export const READ_TIMEOUT_SECS = 180;
export const WINDOW_BYTES = 33_554_432;
export const BATCH_ARG_CHARS = 12_000;
export const BATCH_BYTES = 100_663_296;
export const MAX_BATCHES = 6;
export const ARG_CHARS_PER_READ = 40;
export const CURSOR_KEEP_SECS = 2_851_200;
export const SEEN_KEEP = 50_000;

// The extractor reads one window; a line counts only when its line break lies inside it, which
// the marker line appended after the window tells.
export const EXTRACTOR = String.raw`
function clean(s) { gsub(/[^A-Za-z0-9._:\/@+-]/, "", s); return substr(s, 1, 120) }
function num(s, key,   r) {
  if (match(s, "\"" key "\"[ ]*:[ ]*[0-9]+")) { r = substr(s, RSTART, RLENGTH); sub(/^[^:]*:[ ]*/, "", r); return r + 0 }
  return 0
}
function str(s, key,   r) {
  if (match(s, "\"" key "\"[ ]*:[ ]*\"([^\"\\\\]|\\\\.)*\"")) {
    r = substr(s, RSTART, RLENGTH); sub(/^"[^"]*"[ ]*:[ ]*"/, "", r); return substr(r, 1, length(r) - 1)
  }
  return ""
}
function laststr(s, key,   r, v) {
  r = ""
  while ((v = str(s, key)) != "") { r = v; s = substr(s, RSTART + RLENGTH) }
  return r
}
function after(s, key,   p, q) {
  p = 0
  while ((q = index(substr(s, p + 1), key)) > 0) p += q
  return p ? substr(s, p, 1500) : ""
}
function part(s, key,   p, r) {
  p = index(s, "\"" key "\"")
  if (!p) return ""
  r = substr(s, p)
  p = index(r, "}")
  return p ? substr(r, 1, p) : r
}
function flush() {
  if (pend) print "a|" pt "|" pid "|" pm "|" pi "|" po "|" pw "|" pr
  pend = 0
}
function follow(l,   c) {
  c = substr(str(l, "cwd"), 1, 1000)
  if (c != "" && c != cwd) { cwd = c; print "w|" c }
}
function claude(l,   u, i, o, w, r, id) {
  if (l !~ /"type"[ ]*:[ ]*"assistant"/ && l !~ /"role"[ ]*:[ ]*"assistant"/) return
  u = after(l, "\"usage\":{")
  if (u == "") u = after(l, "\"usage\": {")
  if (u == "") return
  i = num(u, "input_tokens"); o = num(u, "output_tokens"); w = num(u, "cache_creation_input_tokens"); r = num(u, "cache_read_input_tokens")
  if (i == 0 && o == 0 && w == 0 && r == 0) return
  id = clean(str(l, "id"))
  if (pend && id != "" && id == pid) {
    if (i > pi) pi = i; if (o > po) po = o; if (w > pw) pw = w; if (r > pr) pr = r
    pt = clean(laststr(l, "timestamp")); if (pm == "") pm = clean(str(l, "model"))
    return
  }
  flush()
  pend = 1; pid = id; pt = clean(laststr(l, "timestamp")); pm = clean(str(l, "model")); pi = i; po = o; pw = w; pr = r
  if (id == "") flush()
}
function codex(l,   m, t, z) {
  if (index(l, "session_meta") || index(l, "turn_context")) follow(l)
  if (index(l, "turn_context")) { m = clean(str(l, "model")); if (m != "" && m != model) { model = m; print "m|" m } }
  if (!index(l, "token_count")) return
  t = part(l, "total_token_usage"); z = part(l, "last_token_usage")
  if (t == "" && z == "") return
  print "t|" clean(laststr(l, "timestamp")) "|" num(t, "input_tokens") "|" num(t, "cached_input_tokens") "|" num(t, "output_tokens") "|" num(t, "reasoning_output_tokens") "|" num(z, "input_tokens") "|" num(z, "cached_input_tokens") "|" num(z, "output_tokens") "|" num(z, "reasoning_output_tokens")
}
{
  if (index($0, "\001E")) exit
  used += length($0) + 1
  if (kind == "C") { follow($0); if (index($0, "\"usage\"")) claude($0) }
  else codex($0)
}
END { flush(); print "O|" used }
`;

export const HOST_SCRIPT = String.raw`cd "$HOME" 2>/dev/null || exit 0
extract='${EXTRACTOR.replace(/'/g, "'\\''")}'
mode=$1
shift
if [ "$mode" = list ]; then
  days=$1
  if stat -c %s . >/dev/null 2>&1; then gnu=1; else gnu=; fi
  codex=${"${CODEX_HOME:-.codex}"}
  for spec in "C|.claude/projects" "C|.config/claude/projects" "X|$codex/sessions" "X|$codex/archived_sessions"; do
    kind=${"${spec%%|*}"}
    dir=${"${spec#?|}"}
    [ -d "$dir" ] || continue
    find "$dir" -type f -name '*.jsonl' -mtime -"$days" 2>/dev/null | while IFS= read -r f; do
      if [ -n "$gnu" ]; then s=$(stat -c '%s|%Y' "$f" 2>/dev/null); else s=$(stat -f '%z|%m' "$f" 2>/dev/null); fi
      [ -n "$s" ] && printf '%s|%s|%s\n' "$kind" "$s" "$f"
    done
  done
  echo 'D|done'
  exit 0
fi
if [ "$mode" = read ]; then
  while [ $# -ge 4 ]; do
    kind=$1 from=$2 to=$3 f=$4
    shift 4
    printf 'F|%s\n' "$f"
    [ -f "$f" ] || continue
    n=$((to - from))
    { tail -c +$((from + 1)) <"$f" 2>/dev/null | head -c "$n"; printf '\001E\n'; } | LC_ALL=C awk -v kind="$kind" -v n="$n" "$extract"
  done
  echo 'D|done'
fi
`;

export type LogKind = "C" | "X";

export interface ListedFile {
  kind: LogKind;
  size: number;
  mtime: number;
  path: string;
  key: string;
}

export type Counts = [number, number, number, number];

export interface Cursor {
  kind: LogKind;
  path: string;
  offset: number;
  size: number;
  mtime: number;
  cwd?: string;
  model?: string;
  lastId?: string;
  last?: Counts;
  total?: Counts;
}

export interface HostRecord {
  host: string;
  cursors: Record<string, Cursor>;
  seen: string[];
  updatedAt: number;
}

const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);
export const fileKey = (kind: LogKind, path: string) => kind + ":" + baseName(path);

// A run fails without its done line; a non-zero exit with it still counts.
export function scriptFailure(r: { code: number | null; stdout: string; stderr: string }): string | null {
  const done = /(^|\n)D\|done(\n|$)/.test(r.stdout);
  if (r.code !== 0 && !done) {
    const err = r.stderr.split("\n").map((l) => l.trim()).filter(Boolean);
    return err.length ? err[err.length - 1] : `The usage scan failed (exit status ${r.code ?? "unknown"})`;
  }
  return done ? null : "The usage scan output was incomplete";
}

export function parseListing(stdout: string): ListedFile[] {
  const out: ListedFile[] = [];
  const keys = new Set<string>();
  for (const line of stdout.split("\n")) {
    const m = /^([CX])\|(\d+)\|(\d+)\|(.+\.jsonl)$/.exec(line);
    if (!m) continue;
    const kind = m[1] as LogKind;
    const key = fileKey(kind, m[4]);
    if (keys.has(key)) continue;
    keys.add(key);
    out.push({ kind, size: Number(m[2]), mtime: Number(m[3]), path: m[4], key });
  }
  return out;
}

export interface PlannedRead {
  key: string;
  kind: LogKind;
  path: string;
  from: number;
  to: number;
}

// Cursors for the listed files, old ones dropped, and the windows to read, newest file first.
export function planReads(files: readonly ListedFile[], old: Record<string, Cursor>, nowSecs: number): { cursors: Record<string, Cursor>; reads: PlannedRead[] } {
  const cursors: Record<string, Cursor> = {};
  for (const [k, c] of Object.entries(old)) if (c.mtime >= nowSecs - CURSOR_KEEP_SECS) cursors[k] = c;
  const reads: PlannedRead[] = [];
  for (const f of [...files].sort((a, b) => b.mtime - a.mtime)) {
    const c = cursors[f.key];
    const keep = c && c.kind === f.kind && f.size >= c.offset;
    const next: Cursor = keep ? { ...c, path: f.path, size: f.size, mtime: f.mtime } : { kind: f.kind, path: f.path, offset: 0, size: f.size, mtime: f.mtime };
    cursors[f.key] = next;
    if (f.size > next.offset) reads.push({ key: f.key, kind: f.kind, path: f.path, from: next.offset, to: Math.min(f.size, next.offset + WINDOW_BYTES) });
  }
  return { cursors, reads };
}

export function packBatches(reads: readonly PlannedRead[]): PlannedRead[][] {
  const batches: PlannedRead[][] = [];
  let chars = 0;
  let bytes = 0;
  for (const r of reads) {
    const c = r.path.length + ARG_CHARS_PER_READ;
    const b = r.to - r.from;
    const cur = batches[batches.length - 1];
    if (!cur || chars + c > BATCH_ARG_CHARS || bytes + b > BATCH_BYTES) {
      batches.push([r]);
      chars = c;
      bytes = b;
    } else {
      cur.push(r);
      chars += c;
      bytes += b;
    }
  }
  return batches;
}

export const readArgs = (batch: readonly PlannedRead[]) => ["read", ...batch.flatMap((r) => [r.kind, String(r.from), String(r.to), r.path])];

// Each file's records up to its byte count; a file without one is left out.
export function splitReadOutput(stdout: string): Map<string, { records: string[]; bytes: number }> {
  const out = new Map<string, { records: string[]; bytes: number }>();
  let path: string | null = null;
  let records: string[] = [];
  for (const line of stdout.split("\n")) {
    if (line.startsWith("F|")) {
      path = line.slice(2);
      records = [];
    } else if (path !== null && line.startsWith("O|")) {
      out.set(path, { records, bytes: Number(line.slice(2)) || 0 });
      path = null;
    } else if (path !== null && /^[wamt]\|/.test(line)) records.push(line);
  }
  return out;
}

export interface UsageEvent {
  time: number;
  source: "claude-code" | "codex";
  provider: "anthropic" | "openai";
  model: string;
  project: string;
  input: number;
  output: number;
  cacheWrite: number;
  cacheRead: number;
  requests: number;
}

// A JSON string's contents with its escapes read.
function decodeJsonString(raw: string): string {
  try {
    return JSON.parse('"' + raw + '"') as string;
  } catch {
    return raw;
  }
}

function projectOf(c: Cursor): string {
  if (c.cwd) return c.cwd.length > 1 ? c.cwd.replace(/\/+$/, "") || "/" : c.cwd;
  if (c.kind === "C") {
    const m = /projects\/([^/]+)/.exec(c.path);
    if (m) return m[1].startsWith("-") ? m[1].replace(/-/g, "/") : m[1];
  }
  return "";
}

const counts = (parts: string[]): Counts => parts.map((p) => Number(p) || 0) as Counts;

// Reads a file's records into events, moving the cursor's carry-over state along.
export function readEvents(records: readonly string[], cursor: Cursor, seen: Set<string>, order: string[]): UsageEvent[] {
  const events: UsageEvent[] = [];
  const timeOf = (t: string) => {
    const ms = Date.parse(t);
    return Number.isNaN(ms) ? cursor.mtime * 1000 : ms;
  };
  for (const line of records) {
    const f = line.split("|");
    if (f[0] === "w") cursor.cwd = decodeJsonString(line.slice(2));
    else if (f[0] === "m") cursor.model = f[1];
    else if (f[0] === "a" && f.length >= 8) {
      const [, time, id, model] = f;
      if (model === "" || model === "synthetic" || model === "<synthetic>") continue;
      const [input, output, write, read] = counts(f.slice(4, 8));
      let e: Counts;
      let requests = 1;
      if (id !== "" && id === cursor.lastId && cursor.last) {
        const l = cursor.last;
        e = [input - l[0], output - l[1], write - l[2], read - l[3]].map((n) => Math.max(0, n)) as Counts;
        requests = 0;
        cursor.last = [Math.max(l[0], input), Math.max(l[1], output), Math.max(l[2], write), Math.max(l[3], read)];
      } else {
        cursor.lastId = id;
        cursor.last = [input, output, write, read];
        if (id !== "") {
          if (seen.has(id)) continue;
          seen.add(id);
          order.push(id);
        }
        e = [input, output, write, read];
      }
      if (e.every((n) => n === 0)) continue;
      events.push({ time: timeOf(time), source: "claude-code", provider: "anthropic", model, project: projectOf(cursor), input: e[0], output: e[1], cacheWrite: e[2], cacheRead: e[3], requests });
    } else if (f[0] === "t" && f.length >= 10) {
      const total = counts(f.slice(2, 6));
      const last = counts(f.slice(6, 10));
      let delta: Counts;
      if (total.some((n) => n > 0)) {
        const prev = cursor.total;
        if (prev && total.every((n, i) => n >= prev[i])) delta = total.map((n, i) => n - prev[i]) as Counts;
        else delta = prev ? last : total;
        cursor.total = total;
      } else delta = last;
      const [input, cachedRaw, output] = delta;
      if (input + output === 0) continue;
      const cached = Math.min(cachedRaw, input);
      events.push({ time: timeOf(f[1]), source: "codex", provider: "openai", model: cursor.model || "unknown", project: projectOf(cursor), input: input - cached, output, cacheWrite: 0, cacheRead: cached, requests: 1 });
    }
  }
  return events;
}

export function eventRows(events: readonly UsageEvent[], host: string, cost: (provider: string, model: string, usage: TokenUsage) => number | undefined): UsageRow[] {
  const groups = new Map<string, { row: UsageRow; priced: boolean }>();
  for (const e of events) {
    const day = localDay(e.time);
    const k = [day, e.source, e.model, e.project].join("\u0000");
    let g = groups.get(k);
    if (!g) {
      g = { row: { day, provider: e.provider, model: e.model, host, chatId: "", source: e.source, project: e.project, requests: 0, input: 0, output: 0, cacheRead: 0, cacheWrite: 0, usd: 0 }, priced: true };
      groups.set(k, g);
    }
    const r = g.row;
    r.requests += e.requests;
    r.input += e.input + e.cacheRead + e.cacheWrite;
    r.output += e.output;
    r.cacheRead! += e.cacheRead;
    r.cacheWrite! += e.cacheWrite;
    const usd = cost(e.provider, e.model, { input: e.input, output: e.output, cacheRead: e.cacheRead, cacheWrite: e.cacheWrite });
    if (usd === undefined) g.priced = false;
    else r.usd! += usd;
  }
  return [...groups.values()].map(({ row, priced }) => {
    if (!priced) delete row.usd;
    return row;
  });
}

// Moves a read file's cursor past what the extractor handled; a window with no whole line moves
// past the window.
export function advanceCursor(c: Cursor, read: PlannedRead, bytes: number): void {
  const windowBytes = read.to - read.from;
  const step = Math.min(bytes, windowBytes);
  c.offset = read.from + (step === 0 && windowBytes >= WINDOW_BYTES ? windowBytes : step);
}

export const keepSeen = (order: readonly string[]) => order.slice(-SEEN_KEEP);

