// Pure rules of the Viruz panel: quick prompts and host mentions in the composer, the light
// markdown of replies (as a structure the view turns into elements, never HTML), and the token
// and dollar formats.

export const PANEL_WIDTH = 440;
export const MIN_PANEL_WIDTH = 340;
export const MAX_PANEL_WIDTH = 800;
export const clampPanelWidth = (w: number) => Math.min(MAX_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, Math.round(w)));

export const QUICK_PROMPTS = [
  { label: "/system-health", description: "Memory, disk space, load and failed services", text: "Check system health: memory, disk usage, load, top CPU processes and failed services." },
  { label: "/inspect-ports", description: "Listening sockets and firewall status", text: "Inspect listening ports and the firewall status." },
  { label: "/docker", description: "Docker version, containers and disk usage", text: "Show Docker version, all containers and Docker disk usage." },
  { label: "/logs", description: "Recent error-level entries in the system journal", text: "Show recent errors in the system logs." },
] as const;

export const SEND_RESULTS_TEXT = "I ran the commands. What do the results show, and what should I do next?";

export interface Completion {
  kind: "prompt" | "mention";
  label: string;
  description: string;
  // What the composer's text becomes when it is picked.
  apply: (text: string) => string;
}

export interface MentionSource {
  openSessions: { name: string; host: string }[];
  savedHosts: { name: string; username: string; host: string }[];
}

export function completionsFor(text: string, hosts: MentionSource): { title: string; items: Completion[] } | null {
  if (text.startsWith("/")) {
    const rest = text.slice(1).toLowerCase();
    const items = QUICK_PROMPTS.filter((p) => p.label.toLowerCase().includes(rest) || p.description.toLowerCase().includes(rest)).map(
      (p): Completion => ({ kind: "prompt", label: p.label, description: p.description, apply: () => p.text }),
    );
    return items.length ? { title: "Quick prompts", items } : null;
  }
  const at = text.lastIndexOf("@");
  if (at < 0) return null;
  const typed = text.slice(at + 1);
  if (/\s/.test(typed)) return null;
  const seen = new Set<string>();
  const items: Completion[] = [];
  const add = (host: string, description: string) => {
    const insert = "@" + host;
    if (!host || seen.has(insert) || !host.toLowerCase().includes(typed.toLowerCase())) return;
    seen.add(insert);
    items.push({ kind: "mention", label: insert, description, apply: (t) => t.slice(0, t.lastIndexOf("@")) + insert + " " });
  };
  for (const s of hosts.openSessions) add(s.host, "Open session: " + s.name);
  for (const h of hosts.savedHosts) add(h.host, `Saved host: ${h.name} (${h.username}@${h.host})`);
  return items.length ? { title: "Mention a host (text only)", items } : null;
}

export const wrapIndex = (i: number, n: number) => (n === 0 ? 0 : ((i % n) + n) % n);

// ---- light markdown ----

export type Inline = { kind: "text" | "code" | "bold" | "ip"; text: string };
export type MdBlock =
  | { kind: "heading"; inline: Inline[] }
  | { kind: "paragraph"; lines: Inline[][] }
  | { kind: "list"; ordered: boolean; items: Inline[][][] };

const IPV4 = /\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b/g;

function plainSpans(text: string, kind: "text" | "bold"): Inline[] {
  const out: Inline[] = [];
  let last = 0;
  for (const m of text.matchAll(IPV4)) {
    if (m.index! > last) out.push({ kind, text: text.slice(last, m.index) });
    out.push({ kind: "ip", text: m[0] });
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push({ kind, text: text.slice(last) });
  return out;
}

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  const re = /`([^`]+)`|\*\*([^*]+)\*\*/g;
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index! > last) out.push(...plainSpans(text.slice(last, m.index), "text"));
    if (m[1] !== undefined) out.push({ kind: "code", text: m[1] });
    else out.push(...plainSpans(m[2], "bold"));
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push(...plainSpans(text.slice(last), "text"));
  return out;
}

const HEADING = /^#{1,6}\s+(.*)$/;
const BULLET = /^\s*[-*•]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;

export function parseMarkdown(text: string): MdBlock[] {
  const out: MdBlock[] = [];
  let para: Inline[][] | null = null;
  let list: Extract<MdBlock, { kind: "list" }> | null = null;
  const close = () => {
    para = null;
    list = null;
  };
  for (const line of text.split("\n")) {
    if (line.trim() === "") {
      close();
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      close();
      out.push({ kind: "heading", inline: parseInline(h[1].replace(/\*\*/g, "")) });
      continue;
    }
    const b = BULLET.exec(line);
    const n = b ? null : NUMBERED.exec(line);
    if (b || n) {
      const ordered = !!n;
      if (!list || list.ordered !== ordered) {
        para = null;
        list = { kind: "list", ordered, items: [] };
        out.push(list);
      }
      list.items.push([parseInline((b ?? n)![1])]);
      continue;
    }
    if (list) {
      list.items[list.items.length - 1].push(parseInline(line.trim()));
      continue;
    }
    if (!para) {
      para = [];
      out.push({ kind: "paragraph", lines: para });
    }
    para.push(parseInline(line));
  }
  return out;
}

// ---- token and dollar formats ----

export function formatTokens(n: number): string {
  if (n >= 1_000_000) return (n / 1_000_000).toFixed(1) + "M";
  if (n >= 1_000) return (n / 1_000).toFixed(1) + "k";
  return String(n);
}

export function formatUsd(usd: number): string {
  if (usd === 0) return "$0";
  if (usd < 0.01) return "<$0.01";
  return "$" + usd.toFixed(2);
}

export const grouped = (n: number) => n.toLocaleString("en-US");
