import { describe, expect, it } from "vitest";
import { pastedPlan, planAsText, planFromEntries, planFromOutput, planMessage, type Plan } from "./plan";

describe("plans in terminal output", () => {
  it("reads a framed plan-mode plan", () => {
    const out = [
      "some earlier output",
      "╭──────────────────────────────────────────╮",
      "│ Here is Claude's plan:                   │",
      "│ ╭──────────────────────────────────────╮ │",
      "│ │ # Rate limiting                      │ │",
      "│ │                                      │ │",
      "│ │ 1. Add a token bucket                │ │",
      "│ │   - per client                       │ │",
      "│ │ 2. Wire it into the router           │ │",
      "│ │ Tests follow.                        │ │",
      "│ ╰──────────────────────────────────────╯ │",
      "│                                          │",
      "│ Would you like to proceed?               │",
      "│ ❯ 1. Yes, and auto-accept edits          │",
      "│   2. No, keep planning                   │",
      "╰──────────────────────────────────────────╯",
    ].join("\r\n");
    expect(planFromOutput(out)).toEqual({
      source: "plan-mode",
      title: "Rate limiting",
      steps: [
        { text: "Rate limiting", kind: "heading" },
        { text: "Add a token bucket", kind: "item" },
        { text: "per client", kind: "item", depth: 1 },
        { text: "Wire it into the router", kind: "item" },
        { text: "Tests follow.", kind: "text" },
      ],
    });
  });

  it("reads the last to-do list with its statuses, each item once", () => {
    const out = [
      "☐ old list one", "☐ old list two", "", "Update Todos",
      "  ⎿  ☒ Read the router", "     ◼ Add the limiter", "     ☐ Write tests", "     ☐ Write tests",
      "", "> ",
    ].join("\n");
    expect(planFromOutput(out)).toEqual({
      source: "todo",
      title: "To-do list",
      steps: [
        { text: "Read the router", kind: "item", status: "completed" },
        { text: "Add the limiter", kind: "item", status: "in_progress" },
        { text: "Write tests", kind: "item", status: "pending" },
      ],
    });
    expect(planFromOutput("- [x] done thing\n- [~] half thing\n- [ ] next thing\n")?.steps.map((s) => s.status)).toEqual(["completed", "in_progress", "pending"]);
  });

  it("reads numbered steps but not a yes/no menu", () => {
    expect(planFromOutput("I will:\n1. Add the bucket to the limiter\n2) Wire it into every route\n")).toMatchObject({
      source: "numbered",
      steps: [{ text: "Add the bucket to the limiter" }, { text: "Wire it into every route" }],
    });
    expect(planFromOutput("Continue?\n  1. Yes\n  2. No, cancel\n")).toBeNull();
    expect(planFromOutput("nothing here")).toBeNull();
  });

  it("takes a structured agent's entries and a pasted plan", () => {
    expect(planFromEntries([{ content: "Read", status: "completed" }, { title: "Write" }, { content: " " }, 4])).toEqual({
      source: "acp", title: "Plan", steps: [{ text: "Read", kind: "item", status: "completed" }, { text: "Write", kind: "item" }],
    });
    const p = pastedPlan("# Work\n- one\n\tdetail\n");
    expect(p).toEqual({ source: "pasted", title: "Work", steps: [{ text: "Work", kind: "heading" }, { text: "one", kind: "item" }, { text: "detail", kind: "text" }] });
    expect(planAsText(p)).toBe("# Work\n- one\ndetail");
  });
});

describe("plan review messages", () => {
  const plan: Plan = { source: "todo", title: "To-do list", steps: [{ text: "Add   the\nbucket", kind: "item" }, { text: "x".repeat(130), kind: "item" }] };
  it("approves with notes", () => {
    expect(planMessage("approve", plan, {}, "")).toBe("The plan is approved. Go ahead and implement it.");
    expect(planMessage("approve", plan, { 0: " use  redis " }, "Keep it small")).toBe(
      'The plan is approved. Go ahead and implement it.\nKeep these notes in mind:\n- On "Add the bucket": use redis\n- Overall: Keep it small',
    );
  });

  it("asks for a revision, cutting long steps and comments", () => {
    const msg = planMessage("revise", plan, { 1: "y".repeat(2100) }, "");
    expect(msg.split("\n")).toEqual([
      "Please revise the plan before implementing anything. My comments:",
      `- On "${"x".repeat(120)}…": ${"y".repeat(2000)}…`,
      "Show me the updated plan when you are done.",
    ]);
    expect(planMessage("revise", plan, {}, "Start over")).toBe("Please revise the plan before implementing anything. My comments:\nStart over\nShow me the updated plan when you are done.");
  });
});
