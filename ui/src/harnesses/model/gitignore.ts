// Which harness files a project's .gitignore keeps out of git, and the edit that lets them in.
// Negations are not followed: a path that some rule ignores counts as ignored.
import type { FileChange } from "./plan";

export interface IgnoreRule {
  line: number;
  pattern: RegExp;
  folderOnly: boolean;
}

export const LOCAL_AGENT_FILES = [".claude/settings.local.json", "CLAUDE.local.md"];
const COMMENT_SUFFIX = "  # commented out so the stack harness can be committed";

const splitLines = (text: string) => text.replace(/\r\n/g, "\n").split("\n");

// Trailing white space goes unless a backslash keeps it.
function trimRule(line: string): string {
  let s = line;
  while (/\s$/.test(s) && !/\\\s$/.test(s)) s = s.slice(0, -1);
  return s;
}

function compile(glob: string, anchored: boolean): RegExp {
  let out = "";
  for (let i = 0; i < glob.length; i++) {
    const c = glob[i];
    if (c === "*" && glob[i + 1] === "*") {
      out += ".*";
      i++;
      if (glob[i + 1] === "/") i++;
    } else if (c === "*") out += "[^/]*";
    else if (c === "?") out += "[^/]";
    else if (c === "\\" && i + 1 < glob.length) out += escape(glob[++i]);
    else out += escape(c);
  }
  return new RegExp((anchored ? "^" : "^(?:.*/)?") + out + "$");
}

const escape = (c: string) => c.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

export function parseIgnoreRules(text: string): IgnoreRule[] {
  const rules: IgnoreRule[] = [];
  splitLines(text).forEach((raw, line) => {
    let rule = trimRule(raw);
    if (rule === "" || rule.startsWith("#") || rule.startsWith("!")) return;
    const folderOnly = rule.endsWith("/");
    if (folderOnly) rule = rule.replace(/\/+$/, "");
    if (rule === "") return;
    // A trailing "/" says "folders only"; it does not anchor the rule.
    const anchored = rule.includes("/");
    rules.push({ line, pattern: compile(rule.replace(/^\//, ""), anchored), folderOnly });
  });
  return rules;
}

export function ruleIgnores(rule: IgnoreRule, path: string): boolean {
  const parts = path.split("/");
  if (!rule.folderOnly && rule.pattern.test(path)) return true;
  for (let i = 1; i < parts.length; i++) if (rule.pattern.test(parts.slice(0, i).join("/"))) return true;
  return false;
}

export const isIgnored = (rules: readonly IgnoreRule[], path: string) => rules.some((r) => ruleIgnores(r, path));

// The .gitignore with the rules that ignore `paths` commented out, keeping local agent settings
// ignored; null when no rule ignores them.
export function commentOutRules(text: string, paths: readonly string[]): string | null {
  const rules = parseIgnoreRules(text);
  const hits = new Set(rules.filter((r) => paths.some((p) => ruleIgnores(r, p))).map((r) => r.line));
  if (!hits.size) return null;
  const crlf = text.includes("\r\n");
  const lines = splitLines(text);
  const endedWithBreak = lines.length > 1 && lines[lines.length - 1] === "";
  if (endedWithBreak) lines.pop();
  const edited = lines.map((l, i) => (hits.has(i) ? `# ${l}${COMMENT_SUFFIX}` : l));
  const after = parseIgnoreRules(edited.join("\n"));
  const reopened = LOCAL_AGENT_FILES.filter((p) => isIgnored(rules, p) && !isIgnored(after, p));
  if (reopened.length) edited.push("", "# Local agent settings stay out of git", ...reopened);
  let result = edited.join("\n");
  if (endedWithBreak || reopened.length) result += "\n";
  return crlf ? result.replace(/\n/g, "\r\n") : result;
}

export const GITIGNORE_PATH = ".gitignore";

// The optional .gitignore change of a plan, when harness files left in place would be ignored.
export function gitignoreChange(text: string | null, kept: readonly string[]): { paths: string[]; change: FileChange } | null {
  if (text === null) return null;
  const rules = parseIgnoreRules(text);
  const paths = kept.filter((p) => isIgnored(rules, p));
  if (!paths.length) return null;
  const after = commentOutRules(text, paths);
  if (after === null) return null;
  return {
    paths,
    change: {
      path: GITIGNORE_PATH,
      mode: "create",
      label: "Optional",
      action: after === text ? "unchanged" : "update",
      before: text,
      after,
      notes: [`Comments out the rules that ignore ${paths.join(", ")}, so they can be committed`],
      warnings: [],
    },
  };
}
