// @vitest-environment node
import { beforeEach, describe, expect, it } from "vitest";
import { appendEvent, conversationOf, dropConversation, onConversationDropped, updateEvent, upsertAgent, useAgentStore } from "./records";

beforeEach(() => {
  useAgentStore.setState({ records: {}, screens: {}, feeds: {} });
  dropConversation("s1");
});

describe("the conversation log", () => {
  it("starts from the record, keeps the last 2,000 events and takes its title from the first plain user line", () => {
    upsertAgent({ sessionId: "s1", kind: "codex", name: "Codex", hostLabel: "dev@web", status: "working", startedAt: 5, lastActivityAt: 5, source: "terminal" });
    appendEvent("s1", { role: "user", text: "answer", detail: "Allow?", source: "terminal" }, 10);
    appendEvent("s1", { role: "output", text: "   ", source: "terminal" }, 11);
    appendEvent("s1", { role: "user", text: "  " + "x".repeat(130) + "\nsecond line ", source: "terminal" }, 12);
    for (let i = 0; i < 2000; i++) appendEvent("s1", { id: "f" + i, role: "output", text: "line " + i, source: "terminal" }, 20 + i);
    const t = conversationOf("s1")!;
    expect([t.id, t.kind, t.name, t.hostLabel, t.title]).toEqual(["s1:5", "codex", "Codex", "dev@web", "x".repeat(120)]);
    expect(t.events).toHaveLength(2000);
    expect(t.events[0]).toEqual({ id: "f0", role: "agent", text: "line 0", source: "terminal", at: 20 });
    updateEvent("s1", "f1999", { text: "line 1999, longer" }, 9999);
    expect([t.events[1999].text, t.updatedAt]).toEqual(["line 1999, longer", 9999]);
  });

  it("hands the conversation to its listeners as it is dropped", () => {
    const dropped: string[] = [];
    const off = onConversationDropped((t) => dropped.push(t.id));
    appendEvent("s1", { role: "user", text: "hi", source: "terminal" }, 7);
    expect(conversationOf("s1")).toMatchObject({ kind: "other", name: "Agent", hostLabel: "", title: "hi" });
    dropConversation("s1");
    off();
    expect([dropped, conversationOf("s1")]).toEqual([["s1:7"], undefined]);
  });
});
