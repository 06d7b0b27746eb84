// A small shell tokenizer: enough of POSIX sh (and a little PowerShell) to tell words,
// redirections and operators apart, and to name everything it does not follow as an issue.
// It never throws: the read-only check refuses any command with issues, so an issue is the
// safe answer whenever the shell would do more than split words.

export interface ShellWord {
  text: string; // after quote removal
  raw: string; // as written
  quoted: boolean;
  glob: boolean;
}

export type RedirectOp = ">>" | ">|" | ">&" | "<<<" | "<<-" | "<<" | "<&" | "<>" | ">" | "<" | "&>" | "&>>";

export interface ShellRedirect {
  op: RedirectOp;
  fd?: string;
  target?: string;
}

export type ShellOperator = "&&" | "||" | "|&" | ";;" | "|" | ";" | "&" | "\n";

export interface ShellSegment {
  words: ShellWord[];
  redirects: ShellRedirect[];
  next: ShellOperator | "";
}

export interface ShellTokens {
  segments: ShellSegment[];
  issues: string[];
}

type Token = { kind: "word"; word: ShellWord } | { kind: "redirect"; redirect: ShellRedirect } | { kind: "op"; op: ShellOperator };

const ESCAPE_ISSUE_CHARS = new Set([...";|&<>()$`\"' \t{}!*?[#~=%@,"]);
const DQ_ESCAPED = new Set(['"', "\\", "$", "`", "\n"]);
const REDIRECT_OPS: RedirectOp[] = [">>", ">|", ">&", "<<<", "<<-", "<<", "<&", "<>", ">", "<"];
const CONTROL_OPS: ShellOperator[] = ["&&", "||", "|&", ";;", "|", ";", "&"];
const SPECIAL_PARAMS = new Set([..."@*#?$!-"]);
const WORD_END = new Set([" ", "\t", "\n", ";", "|", "&", "<", ">"]);

function isControl(c: string): boolean {
  const n = c.charCodeAt(0);
  return (n <= 0x08 || (n >= 0x0b && n <= 0x1f) || n === 0x7f) && c !== "\t" && c !== "\n";
}

function isNameChar(c: string | undefined): boolean {
  return c !== undefined && /[A-Za-z0-9_]/.test(c);
}

// The end (exclusive) of an expansion starting with "$" at i, as written.
function expansionEnd(s: string, i: number): number {
  const open = s[i + 1];
  if (open === "(" || open === "{") {
    const close = open === "(" ? ")" : "}";
    let depth = 0;
    for (let j = i + 1; j < s.length; j++) {
      const c = s[j];
      if (c === "\\") {
        j++;
        continue;
      }
      if (c === open) depth++;
      else if (c === close && --depth === 0) return j + 1;
    }
    return s.length;
  }
  if (isNameChar(open)) {
    let j = i + 1;
    while (isNameChar(s[j])) j++;
    return j;
  }
  if (open !== undefined && SPECIAL_PARAMS.has(open)) return i + 2;
  return i + 1;
}

function expansionIssue(s: string, i: number): string {
  if (s.startsWith("$((", i)) return "arithmetic expansion";
  if (s.startsWith("$(", i)) return "command substitution";
  return "variable expansion";
}

// The end (exclusive) of a backtick substitution whose opening backtick is at i.
function backtickEnd(s: string, i: number): number {
  for (let j = i + 1; j < s.length; j++) {
    if (s[j] === "\\") j++;
    else if (s[j] === "`") return j + 1;
  }
  return s.length;
}

export function tokenizeShell(input: string): ShellTokens {
  const s = String(input ?? "");
  const issues: string[] = [];
  const raise = (issue: string) => {
    if (!issues.includes(issue)) issues.push(issue);
  };
  const tokens: Token[] = [];
  let word = null as ShellWord | null;
  let pending = null as ShellRedirect | null;

  const cur = (): ShellWord => (word ??= { text: "", raw: "", quoted: false, glob: false });
  const add = (text: string, raw = text) => {
    const w = cur();
    w.text += text;
    w.raw += raw;
  };
  const endWord = () => {
    if (!word) return;
    if (pending) {
      pending.target = word.text;
      pending = null;
    } else tokens.push({ kind: "word", word });
    word = null;
  };
  const operator = (op: ShellOperator) => {
    endWord();
    pending = null;
    tokens.push({ kind: "op", op });
  };
  const redirect = (r: ShellRedirect) => {
    tokens.push({ kind: "redirect", redirect: r });
    pending = r;
  };

  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (isControl(c)) {
      endWord();
      raise(c === "\r" ? "a carriage return" : "control characters");
      i++;
    } else if (c === " " || c === "\t") {
      endWord();
      i++;
    } else if (c === "\n") {
      operator("\n");
      i++;
    } else if (c === "\\") {
      const next = s[i + 1];
      if (next === "\n") {
        raise("a line continuation");
        i += 2;
        continue;
      }
      if (next === undefined) {
        raise("a backslash escape");
        add("\\");
        cur().quoted = true;
        i++;
        continue;
      }
      if (ESCAPE_ISSUE_CHARS.has(next)) raise("a backslash escape");
      add(next, c + next);
      cur().quoted = true;
      i += 2;
    } else if (c === "'") {
      const close = s.indexOf("'", i + 1);
      const end = close < 0 ? s.length : close;
      if (close < 0) raise("an unterminated quote");
      add(s.slice(i + 1, end), s.slice(i, close < 0 ? end : end + 1));
      cur().quoted = true;
      i = close < 0 ? end : end + 1;
    } else if (c === '"') {
      cur().quoted = true;
      let j = i + 1;
      let text = "";
      let closed = false;
      while (j < s.length) {
        const d = s[j];
        if (d === '"') {
          closed = true;
          j++;
          break;
        }
        if (d === "\\" && j + 1 < s.length) {
          const n = s[j + 1];
          if (n === '"' || n === "$" || n === "`" || n === "\n") raise("a backslash escape");
          text += DQ_ESCAPED.has(n) ? n : d + n;
          j += 2;
        } else if (d === "$") {
          raise(expansionIssue(s, j));
          const e = expansionEnd(s, j);
          text += s.slice(j, e);
          j = e;
        } else if (d === "`") {
          raise("command substitution");
          const e = backtickEnd(s, j);
          text += s.slice(j, e);
          j = e;
        } else {
          if (d === "!") raise("history expansion (!)");
          text += d;
          j++;
        }
      }
      if (!closed) raise("an unterminated quote");
      add(text, s.slice(i, j));
      i = j;
    } else if (c === "$") {
      const e = expansionEnd(s, i);
      const written = s.slice(i, e);
      const nullTarget = pending && !word && written.toLowerCase() === "$null" && (e >= s.length || WORD_END.has(s[e]));
      if (!nullTarget) raise(expansionIssue(s, i));
      add(written);
      i = e;
    } else if (c === "`") {
      raise("command substitution");
      const e = backtickEnd(s, i);
      add(s.slice(i, e));
      i = e;
    } else if (c === "(" || c === ")") {
      const prev = s[i - 1];
      raise(prev === "<" || prev === ">" || prev === "=" ? "process substitution" : "a subshell or grouping");
      add(c);
      i++;
    } else if (c === "{" || c === "}") {
      raise("braces (grouping, expansion or a script block)");
      add(c);
      i++;
    } else if (c === "!") {
      raise("history expansion (!)");
      add(c);
      i++;
    } else if (c === "&" && s[i + 1] === ">") {
      endWord();
      const op: RedirectOp = s[i + 2] === ">" ? "&>>" : "&>";
      redirect({ op });
      i += op.length;
    } else if (c === "<" || c === ">") {
      let fd: string | undefined;
      if (word && !word.quoted && /^[0-9]+$/.test(word.text)) {
        fd = word.text;
        word = null;
      } else endWord();
      const op = REDIRECT_OPS.find((o) => s.startsWith(o, i))!;
      if (s[i + op.length] === "(") raise("process substitution");
      if (op === "<<<") raise("a here-string");
      else if (op.startsWith("<<")) raise("a here-document");
      redirect(fd === undefined ? { op } : { op, fd });
      i += op.length;
    } else if (c === "|" || c === "&" || c === ";") {
      const op = CONTROL_OPS.find((o) => s.startsWith(o, i))!;
      operator(op);
      i += op.length;
    } else {
      if (c === "*" || c === "?" || c === "[") cur().glob = true;
      add(c);
      i++;
    }
  }
  endWord();

  const segments: ShellSegment[] = [];
  let seg: ShellSegment = { words: [], redirects: [], next: "" };
  const close = (next: ShellOperator | "") => {
    seg.next = next;
    if (seg.words.length || seg.redirects.length) segments.push(seg);
    seg = { words: [], redirects: [], next: "" };
  };
  for (const t of tokens) {
    if (t.kind === "word") seg.words.push(t.word);
    else if (t.kind === "redirect") {
      seg.redirects.push(t.redirect);
      if (t.redirect.target === undefined && !t.redirect.op.startsWith("<<")) raise("an incomplete redirection");
    } else {
      if (t.op === "&") raise("a background job (&)");
      else if (t.op === ";;") raise("an unexpected ;;");
      close(t.op);
    }
  }
  close("");
  return { segments, issues };
}

// The command as one line of its tokens, for comparing commands written differently.
export function normalizeShell(input: string): string {
  const { segments } = tokenizeShell(String(input ?? "").trim());
  const parts: string[] = [];
  segments.forEach((seg, i) => {
    for (const w of seg.words) parts.push(w.text);
    for (const r of seg.redirects) parts.push(`${r.fd ?? ""}${r.op}${r.target ?? ""}`);
    const last = i === segments.length - 1;
    if (seg.next === "&") parts.push("&");
    else if (seg.next && !last) parts.push(seg.next === "\n" ? ";" : seg.next);
  });
  return parts.join(" ");
}
