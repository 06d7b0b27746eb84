// tmux as the terminal drives it: the prefix key's bytes, names quoted for tmux's command
// prompt and for the shell, and what a scan of the host answers.

// "C-b" → U+0002, "C-Space" → NUL, "M-x" → ESC x, "x" → x; anything else sends nothing.
export function prefixKeys(prefix: string | null | undefined): string {
  const p = prefix ?? "C-b";
  if (/^c-space$/i.test(p)) return "\0";
  const ctrl = /^C-([A-Za-z@[\\\]^_])$/.exec(p);
  if (ctrl) return String.fromCharCode(ctrl[1].toUpperCase().charCodeAt(0) - 64);
  const meta = /^M-([\s\S])$/u.exec(p);
  if (meta) return "\x1b" + meta[1];
  return [...p].length === 1 ? p : "";
}

// For tmux's command prompt: inside double quotes, \ " and $ are escaped.
export function tmuxQuoted(name: string): string {
  return '"' + name.replace(/[\\"$]/g, (c) => "\\" + c) + '"';
}

// For the shell: one single-quoted word.
export function shellQuoted(name: string): string {
  return "'" + name.replace(/'/g, "'\\''") + "'";
}

// A path typed into a terminal: a local Windows shell takes it in double quotes.
export function quoteTypedPath(path: string, windowsLocal: boolean): string {
  return windowsLocal ? '"' + path + '"' : shellQuoted(path);
}

// A new session's name: trimmed, with ":" and "." (which tmux reads as targets) made "_".
export function newSessionName(name: string | undefined): string {
  return (name ?? "").trim().replace(/[:.]/g, "_");
}

export interface DetectedTmuxSession {
  name: string;
  windows: number;
  created: string;
  isAttached: boolean;
  attachedClients: number;
  lastAttached: number;
}

export interface TmuxState {
  available: boolean | null;
  inTmux: boolean;
  attachedSession: string | null;
  prefix: string | null;
  method: string | null;
  scannedAt: number | null;
  error: string | null;
  isScanning: boolean;
}

export const NO_TMUX: TmuxState = {
  available: null,
  inTmux: false,
  attachedSession: null,
  prefix: null,
  method: null,
  scannedAt: null,
  error: null,
  isScanning: false,
};

export interface TmuxScan {
  available?: boolean;
  prefix?: string | null;
  method?: string;
  sessions?: { name?: string; windows?: number; created?: number; attachedClients?: number; lastAttached?: number }[];
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function detectedSessions(scan: TmuxScan): DetectedTmuxSession[] {
  return (Array.isArray(scan.sessions) ? scan.sessions : []).map((s) => ({
    name: String(s.name ?? ""),
    windows: num(s.windows),
    created: new Date(num(s.created) * 1000).toLocaleString(),
    isAttached: num(s.attachedClients) > 0,
    attachedClients: num(s.attachedClients),
    lastAttached: num(s.lastAttached),
  }));
}

// Which listed session the terminal shows after a scan.
export function attachedAfterScan(known: string | null, inTmux: boolean, listed: DetectedTmuxSession[]): string | null {
  if (known !== null && listed.some((s) => s.name === known)) return known;
  if (!inTmux) return null;
  let best: DetectedTmuxSession | null = null;
  for (const s of listed) if (s.attachedClients > 0 && (!best || s.lastAttached > best.lastAttached)) best = s;
  return best?.name ?? null;
}
