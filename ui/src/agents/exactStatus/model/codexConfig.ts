// Codex's config.toml: the notify program and TUI notifications, in marked blocks so they can be
// taken out again without touching the user's own lines.
const start = (name: string) => `# >>> quenvel-agent-status:${name} >>> (managed by Quenvel)`;
const end = (name: string) => `# <<< quenvel-agent-status:${name} <<<`;

export const NOTIFY_KEPT =
  "Codex already runs your own notify program; left as is (Codex allows one), so the host-side alerts and session id for Codex come only from its TUI notifications.";
export const TUI_INLINE = 'Your config sets tui keys inline; TUI notifications were not changed. Set tui.notification_method = "osc9" for exact approvals.';

const TUI_KEYS: [string, string][] = [
  ["notifications", "true"],
  ["notification_method", '"osc9"'],
  ["notification_condition", '"always"'],
];

const normalise = (text: string) => (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).replace(/\r\n?/g, "\n");

export function removeBlock(lines: string[], name: string): string[] {
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!lines[i].trim().startsWith(`# >>> quenvel-agent-status:${name} >>>`)) {
      out.push(lines[i]);
      continue;
    }
    const close = lines.findIndex((l, j) => j > i && l.trim() === end(name));
    // An unmatched start: the text stays as it is.
    if (close < 0) return lines;
    // The empty line written before an appended block goes with it.
    const after = lines[close + 1];
    if (out.length && out[out.length - 1].trim() === "" && (after === undefined || after.trim() === "")) out.pop();
    i = close;
  }
  return out;
}

export function removeBlocks(text: string, names: readonly string[]): string {
  const crlf = text.includes("\r\n");
  let lines = normalise(text).split("\n");
  for (const n of names) lines = removeBlock(lines, n);
  const out = lines.join("\n");
  return crlf ? out.replace(/\n/g, "\r\n") : out;
}

// A TOML basic string, as JSON writes it apart from the control characters.
export function tomlString(text: string): string {
  return '"' + text.replace(/[\\"]/g, (c) => "\\" + c).replace(/[\u0000-\u001f\u007f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")) + '"';
}

export function writeCodexConfig(current: string | null, scriptPath: string): { text: string; blocks: string[]; notes: string[] } {
  const crlf = current?.includes("\r\n") ?? false;
  let lines = current === null ? [] : normalise(current).split("\n");
  lines = removeBlock(removeBlock(lines, "notify"), "tui");
  if (lines.length === 1 && lines[0] === "") lines = [];
  const notes: string[] = [];
  const blocks: string[] = [];
  const firstTable = lines.findIndex((l) => l.startsWith("["));
  const top = firstTable < 0 ? lines : lines.slice(0, firstTable);

  if (top.some((l) => /^\s*notify\s*=/.test(l))) notes.push(NOTIFY_KEPT);
  else {
    const items = ["sh", scriptPath, "codex", "turn"].map(tomlString).join(", ");
    lines = [start("notify"), `notify = [${items}]`, end("notify"), ...lines];
    blocks.push("notify");
  }

  if (top.some((l) => /^\s*tui\s*(\.|=)/.test(l))) notes.push(TUI_INLINE);
  else {
    const at = lines.findIndex((l) => l.trim() === "[tui]");
    if (at < 0) {
      while (lines.length && lines[lines.length - 1].trim() === "") lines.pop();
      if (lines.length) lines.push("");
      lines.push(start("tui"), "[tui]", ...TUI_KEYS.map(([k, v]) => `${k} = ${v}`), end("tui"), "");
      blocks.push("tui");
    } else {
      let stop = lines.findIndex((l, j) => j > at && l.startsWith("["));
      if (stop < 0) stop = lines.length;
      const section = lines.slice(at + 1, stop);
      const kept = TUI_KEYS.filter(([k]) => section.some((l) => new RegExp(`^\\s*${k}\\s*=`).test(l))).map(([k]) => k);
      const missing = TUI_KEYS.filter(([k]) => !kept.includes(k));
      if (kept.length) notes.push(kept.length === 1 ? `Your [tui] ${kept[0]} is kept as you set it.` : `Your [tui] ${kept.join(", ")} are kept as you set them.`);
      if (missing.length) {
        lines.splice(at + 1, 0, start("tui"), ...missing.map(([k, v]) => `${k} = ${v}`), end("tui"));
        blocks.push("tui");
      }
    }
  }
  let text = lines.join("\n");
  if (!text.endsWith("\n")) text += "\n";
  return { text: crlf ? text.replace(/\n/g, "\r\n") : text, blocks, notes };
}
