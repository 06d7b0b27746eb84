// Asciicast recordings: writing version 2, reading versions 1 and 2, and the player's timeline
// with long pauses shortened.
export const CAST_IDLE_CAP = 2;

export interface CastEvent {
  time: number;
  type: string;
  data: string;
}

export interface Cast {
  width: number;
  height: number;
  events: CastEvent[];
}

export function castHeader(width: number, height: number, started: Date, title: string): string {
  const header = {
    version: 2,
    width,
    height,
    timestamp: Math.floor(started.getTime() / 1000),
    title,
    env: { TERM: "xterm-256color" },
  };
  return JSON.stringify(header) + "\n";
}

export function castEvent(seconds: number, type: "o" | "r", data: string): string {
  // Output decoded by the browser may be held outside the script heap, where JSON.stringify
  // runs many times slower than over the copy that slicing a joined string makes.
  const own = data.length > 0 ? (" " + data).slice(1) : data;
  return JSON.stringify([Math.round(Math.max(0, seconds) * 1e6) / 1e6, type, own]) + "\n";
}

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function size(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) && v >= 1 ? Math.round(v) : fallback;
}

export function parseCast(raw: string): { cast: Cast } | { error: string } {
  const text = raw.trim();
  if (!text) return { error: "The recording is empty." };
  const lines = text.split("\n");
  const header = parsed(lines[0]) ?? parsed(text);
  if (!header || typeof header !== "object" || Array.isArray(header)) return { error: "This file is not an asciicast recording." };
  const h = header as { version?: unknown; width?: unknown; height?: unknown; stdout?: unknown };
  const width = size(h.width, 80);
  const height = size(h.height, 24);
  if (h.version === 1) {
    const events: CastEvent[] = [];
    let time = 0;
    for (const pair of Array.isArray(h.stdout) ? h.stdout : []) {
      if (!Array.isArray(pair)) continue;
      time += typeof pair[0] === "number" && Number.isFinite(pair[0]) ? pair[0] : 0;
      events.push({ time, type: "o", data: typeof pair[1] === "string" ? pair[1] : "" });
    }
    return { cast: { width, height, events } };
  }
  if (h.version !== 2) return { error: "Only asciicast v1 and v2 recordings can be played." };
  const events: CastEvent[] = [];
  for (const line of lines.slice(1)) {
    if (!line.trim()) continue;
    const e = parsed(line);
    if (Array.isArray(e) && typeof e[0] === "number" && typeof e[1] === "string" && typeof e[2] === "string")
      events.push({ time: e[0], type: e[1], data: e[2] });
  }
  events.sort((a, b) => a.time - b.time);
  return { cast: { width, height, events } };
}

// Each event's play time: the gaps before it, each at least 0 and at most CAST_IDLE_CAP.
export function castTimeline(events: readonly CastEvent[]): { times: number[]; total: number } {
  const times: number[] = [];
  let at = 0;
  let previous = 0;
  for (const e of events) {
    at += Math.min(CAST_IDLE_CAP, Math.max(0, e.time - previous));
    previous = e.time;
    times.push(at);
  }
  return { times, total: at };
}

export function parseResize(data: string): { cols: number; rows: number } | null {
  const m = /^\s*(\d+)\s*x\s*(\d+)\s*$/.exec(data);
  if (!m) return null;
  const cols = Number(m[1]);
  const rows = Number(m[2]);
  return cols >= 1 && rows >= 1 ? { cols, rows } : null;
}

export type PlayStep = { write: string } | { resize: { cols: number; rows: number } };

// What applying the events from `next` up to play time `target` does, and the next event left.
export function stepsUpTo(events: readonly CastEvent[], times: readonly number[], next: number, target: number): { steps: PlayStep[]; next: number } {
  const steps: PlayStep[] = [];
  let text = "";
  let i = next;
  for (; i < events.length && times[i] <= target; i++) {
    const e = events[i];
    if (e.type === "o") text += e.data;
    else if (e.type === "r") {
      const size = parseResize(e.data);
      if (!size) continue;
      if (text) steps.push({ write: text });
      text = "";
      steps.push({ resize: size });
    }
  }
  if (text) steps.push({ write: text });
  return { steps, next: i };
}
