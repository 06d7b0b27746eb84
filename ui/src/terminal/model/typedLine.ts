// The command line a user types, rebuilt from the input sent to a session, and the tmux starts
// among the commands it yields.

// null: unknown (after cursor keys, other escapes or Tab) until the next Enter.
export type TypedLine = string | null;

// eslint-disable-next-line no-control-regex
const PIECES = /\x1b\[[0-9;?]*[A-Za-z]|\x1bO[A-Za-z]|[\s\S]/g;
const PASSWORD_PROMPT = /(password|passphrase)[^\r\n]*:[ \t]*$/i;

export function showsPasswordPrompt(recent: string): boolean {
  return PASSWORD_PROMPT.test(recent.slice(-200));
}

export interface TypedResult {
  line: TypedLine;
  commands: string[];
}

// `recent` reads the session's latest output when an Enter needs it.
export function feedTypedLine(line: TypedLine, data: string, recent: () => string): TypedResult {
  const commands: string[] = [];
  for (const piece of data.match(PIECES) ?? []) {
    if (piece === "\r" || piece === "\n") {
      if (line !== null && line.trim() !== "" && !showsPasswordPrompt(recent())) commands.push(line.trim());
      line = "";
    } else if (piece === "\x7f" || piece === "\b") {
      if (line !== null) line = line.slice(0, -1);
    } else if (piece === "\x03" || piece === "\x15") {
      line = "";
    } else if (piece.length > 1 || piece === "\x1b" || piece === "\t") {
      line = null;
    } else if (piece >= " " && line !== null) {
      line += piece;
    }
  }
  return { line, commands };
}

const SUBCOMMANDS = ["a", "at", "att", "attach", "attach-session", "new", "new-session"];
const OPTIONS_WITH_VALUE = ["-L", "-S", "-f"];

function unquote(word: string): string {
  let w = word;
  if (/^['"]/.test(w)) w = w.slice(1);
  if (/['"]$/.test(w)) w = w.slice(0, -1);
  return w;
}

// A command that attaches to or creates a tmux session: {name} (null when it names none),
// or null when it is no tmux start.
export function tmuxStart(command: string): { name: string | null } | null {
  const words = command.trim().split(/\s+/);
  let i = 0;
  if (words[i] === "exec") i++;
  if (words[i] !== "tmux") return null;
  i++;
  while (i < words.length && words[i].startsWith("-")) i += OPTIONS_WITH_VALUE.includes(words[i]) ? 2 : 1;
  if (i < words.length && !SUBCOMMANDS.includes(words[i])) return null;
  for (let j = i + 1; j < words.length; j++)
    if (words[j] === "-t" || words[j] === "-s") return { name: j + 1 < words.length ? unquote(words[j + 1]) : null };
  return { name: null };
}
