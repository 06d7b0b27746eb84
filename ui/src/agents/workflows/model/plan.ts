// Plans read from an agent: reported by a structured agent, or found in the recent terminal
// output; and the message a plan review sends back.

export type PlanSource = "acp" | "plan-mode" | "todo" | "numbered" | "pasted";
export type StepStatus = "completed" | "in_progress" | "pending";

export interface PlanStep {
  text: string;
  kind: "heading" | "item" | "text";
  status?: StepStatus;
  depth?: number;
}

export interface Plan {
  source: PlanSource;
  title: string;
  steps: PlanStep[];
}

export const SOURCE_LABELS: Record<PlanSource, string> = {
  acp: "Plan reported by the agent",
  "plan-mode": "Plan mode output",
  todo: "To-do list from the terminal",
  numbered: "Numbered steps from the terminal",
  pasted: "Pasted plan",
};

export const OUTPUT_SEARCHED = 40_000;

const PLAN_STARTS = ["Here is Claude's plan:", "Here's Claude's plan:", "Ready to code?"];
const PLAN_ENDS = ["Would you like to proceed?", "Do you want to proceed?", "❯ 1. Yes"];
const FRAME = /[│┃║╭╮╰╯─━═┌┐└┘╔╗╚╝]/g;

const BOX = "(?:☐|☒|◻|◼|□|■|✔|✓|☑|⬜|✅|\\[ \\]|\\[x\\]|\\[X\\]|\\[~\\]|\\[-\\])";
const CHECK_LINE = new RegExp("^\\s*(?:[⎿└├│]\\s*)?(?:[-*]\\s+)?(" + BOX + ")\\s*(.*)$", "u");
const NUMBERED_LINE = /^\s*(?:[⎿└│]\s*)?(\d+)[.)]\s+(.*)$/u;

function boxStatus(box: string): StepStatus {
  if (["☒", "✔", "✓", "☑", "✅", "[x]", "[X]"].includes(box)) return "completed";
  if (["◼", "■", "[~]", "[-]"].includes(box)) return "in_progress";
  return "pending";
}

// Reads one line as a step: headings, check-box items, list items with their depth, text.
export function readStep(raw: string): PlanStep | null {
  const line = raw.replace(/\t/g, "  ").replace(/\s+$/, "");
  if (line.trim() === "") return null;
  const indent = line.length - line.trimStart().length;
  const t = line.trim();
  const h = /^#{1,6} (.*)$/.exec(t);
  if (h) return { text: h[1].trim(), kind: "heading" };
  const c = CHECK_LINE.exec(line);
  if (c) return { text: c[2].trim(), kind: "item", status: boxStatus(c[1]) };
  const item = /^(?:[-*•·]|\d+[.)])\s*(.*)$/u.exec(t);
  if (item) {
    const step: PlanStep = { text: item[1].trim(), kind: "item" };
    const depth = Math.min(4, Math.floor(indent / 2));
    if (depth > 0) step.depth = depth;
    return step;
  }
  return { text: t, kind: "text" };
}

export function readSteps(text: string): PlanStep[] {
  return text.split("\n").map(readStep).filter((s): s is PlanStep => s !== null);
}

function lastIndexOfAny(text: string, needles: string[]): { at: number; len: number } | null {
  let best: { at: number; len: number } | null = null;
  for (const n of needles) {
    const at = text.lastIndexOf(n);
    if (at >= 0 && (!best || at > best.at)) best = { at, len: n.length };
  }
  return best;
}

function planMode(text: string): Plan | null {
  const start = lastIndexOfAny(text, PLAN_STARTS);
  if (!start) return null;
  let body = text.slice(start.at + start.len);
  let end = body.length;
  for (const e of PLAN_ENDS) {
    const at = body.indexOf(e);
    if (at >= 0) end = Math.min(end, at);
  }
  const yes = /^[ \t]*1\. Yes,/m.exec(body);
  if (yes) end = Math.min(end, yes.index);
  body = body.slice(0, end);
  let lines = body.split("\n").map((l) => l.replace(FRAME, " ").replace(/\s+$/, ""));
  lines = lines.filter((l) => !l.includes("Here is Claude's plan:"));
  const indents = lines.filter((l) => l.trim() !== "").map((l) => l.length - l.trimStart().length);
  const common = indents.length > 0 ? Math.min(...indents) : 0;
  const steps = lines.map((l) => readStep(l.slice(common))).filter((s): s is PlanStep => s !== null);
  if (steps.length === 0) return null;
  const heading = steps.find((s) => s.kind === "heading");
  return { source: "plan-mode", title: heading?.text ?? "Plan", steps };
}

// The last run of at least two consecutive lines that match.
function lastRun(lines: string[], match: (l: string) => boolean): string[] | null {
  let end = -1;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (match(lines[i])) {
      end = i;
      let start = i;
      while (start - 1 >= 0 && match(lines[start - 1])) start--;
      if (end - start + 1 >= 2) return lines.slice(start, end + 1);
      i = start;
    }
  }
  return null;
}

function todo(lines: string[]): Plan | null {
  const run = lastRun(lines, (l) => CHECK_LINE.test(l));
  if (!run) return null;
  const seen = new Set<string>();
  const steps: PlanStep[] = [];
  for (const l of run) {
    const m = CHECK_LINE.exec(l)!;
    const text = m[2].trim();
    if (seen.has(text)) continue;
    seen.add(text);
    steps.push({ text, kind: "item", status: boxStatus(m[1]) });
  }
  return { source: "todo", title: "To-do list", steps };
}

function numbered(lines: string[]): Plan | null {
  const run = lastRun(lines, (l) => NUMBERED_LINE.test(l));
  if (!run) return null;
  const items = run.map((l) => NUMBERED_LINE.exec(l)![2].trim());
  if (items.every((t) => t.length < 24 && /\b(yes|no)\b/i.test(t))) return null;
  return { source: "numbered", title: "Steps", steps: items.map((text) => ({ text, kind: "item" as const })) };
}

export function planFromOutput(output: string): Plan | null {
  const text = output.slice(-OUTPUT_SEARCHED).replace(/\r\n?/g, "\n");
  const lines = text.split("\n");
  return planMode(text) ?? todo(lines) ?? numbered(lines);
}

// A structured agent's plan entries: a content or title, and an optional status.
export function planFromEntries(entries: unknown[] | undefined): Plan | null {
  if (!Array.isArray(entries)) return null;
  const steps: PlanStep[] = [];
  for (const e of entries) {
    if (typeof e !== "object" || e === null) continue;
    const r = e as Record<string, unknown>;
    const text = typeof r.content === "string" ? r.content : typeof r.title === "string" ? r.title : "";
    if (text.trim() === "") continue;
    const step: PlanStep = { text: text.trim(), kind: "item" };
    if (r.status === "completed" || r.status === "in_progress" || r.status === "pending") step.status = r.status;
    steps.push(step);
  }
  return steps.length > 0 ? { source: "acp", title: "Plan", steps } : null;
}

export function pastedPlan(text: string): Plan {
  const steps = readSteps(text.replace(/\r\n?/g, "\n"));
  const heading = steps.find((s) => s.kind === "heading");
  return { source: "pasted", title: heading?.text ?? "Plan", steps };
}

export function planAsText(plan: Plan): string {
  return plan.steps.map((s) => (s.kind === "heading" ? "# " + s.text : s.kind === "item" ? "  ".repeat(s.depth ?? 0) + "- " + s.text : s.text)).join("\n");
}

// --- the message back ---

export const collapse = (t: string) => t.replace(/\s+/g, " ").trim();
export const cut = (t: string, n: number) => (t.length > n ? t.slice(0, n) + "…" : t);

export const APPROVED = "The plan is approved. Go ahead and implement it.";
export const NOTES = "Keep these notes in mind:";
export const REVISE = "Please revise the plan before implementing anything. My comments:";
export const SHOW_UPDATED = "Show me the updated plan when you are done.";

export function planMessage(kind: "approve" | "revise", plan: Plan, comments: Record<number, string>, overall: string): string {
  const commented = plan.steps
    .map((s, i) => ({ s, c: collapse(comments[i] ?? "") }))
    .filter((x) => x.c !== "");
  const over = overall.trim();
  const lines: string[] = [];
  if (kind === "approve") {
    lines.push(APPROVED);
    if (commented.length > 0 || over !== "") lines.push(NOTES);
  } else lines.push(REVISE);
  for (const { s, c } of commented) lines.push(`- On "${cut(collapse(s.text), 120)}": ${cut(c, 2000)}`);
  if (over !== "") lines.push(commented.length > 0 ? "- Overall: " + over : over);
  if (kind === "revise") lines.push(SHOW_UPDATED);
  return lines.join("\n");
}
