// Names a worktree gets: the branch check, the slug of a task, the default branch and folder,
// the tmux session name and the record ids.

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

export const BRANCH_EMPTY = "Enter a branch name";
export const BRANCH_INVALID = "That is not a valid branch name";
export const BRANCH_CHARACTERS = 'Use letters, digits, ".", "_", "-" and "/" only';

// The first thing wrong with a branch name, or null when git takes it.
export function branchError(name: string): string | null {
  if (name === "") return BRANCH_EMPTY;
  if (/^[-/]/.test(name) || /(\/|\.|\.lock)$/.test(name)) return BRANCH_INVALID;
  if (/[^\p{L}\p{N}._/-]/u.test(name) || name.includes("..") || name.includes("//") || name.includes("@{")) return BRANCH_CHARACTERS;
  return null;
}

export function slug(text: string, max: number): string {
  const s = text
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[^\p{L}\p{N}_\s-]/gu, "")
    .replace(/[\s_-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, max)
    .replace(/-+$/, "");
  return s === "" ? "task" : s;
}

export const BRANCH_SLUG_LENGTH = 30;

export function defaultBranch(task: string): string {
  return "agent/" + slug(task.trim() || "task", BRANCH_SLUG_LENGTH);
}

export function defaultFolder(repository: string, branch: string): string {
  const repo = repository.trim().replace(/\/+$/, "") || "~";
  const last = branch.split("/").filter((s) => s !== "").pop() ?? "agent";
  return repo + "-worktrees/" + last.replace(/[^\p{L}\p{N}._-]+/gu, "-");
}

const TMUX_BRANCH_LENGTH = 40;

export function tmuxName(branch: string, worktreeId: string): string {
  const part = branch.replace(/[^\p{L}\p{N}_-]+/gu, "-").replace(/^-+|-+$/g, "").slice(0, TMUX_BRANCH_LENGTH) || "agent";
  const tail = [...worktreeId].filter((c) => LETTER_OR_DIGIT.test(c)).slice(-4).join("");
  return "quenvel-wt-" + part + "-" + tail;
}

// The name of a worktree's terminal: the branch's last segment, else the folder's.
export function terminalName(branch: string, folder: string): string {
  const seg = (t: string) => t.split("/").filter((s) => s !== "").pop();
  return (seg(branch) ?? seg(folder) ?? "worktree") + " (worktree)";
}

function randomTail(count: number, random: () => number): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

export function recordId(prefix: string, now: number, random: () => number = Math.random): string {
  return prefix + "-" + now.toString(36) + randomTail(4, random);
}

export function scheduleId(now: number, random: () => number = Math.random): string {
  return "sch-" + now.toString(36) + randomTail(3, random);
}

export function runId(now: number, random: () => number = Math.random): string {
  return "run-" + now.toString(36) + randomTail(4, random);
}
