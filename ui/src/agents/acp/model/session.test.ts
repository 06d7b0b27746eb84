import { describe, expect, it } from "vitest";
import { appendChunk, applySessionUpdate, contentText, initialSessionState, toolDetail, toolTitle, type AcpItem } from "./session";

const text = (t: string) => ({ type: "text", text: t });
const upd = (update: unknown, sessionId = "s") => ({ sessionId, update });

describe("session updates", () => {
  it("leaves the state itself for another session, a non-object and an unknown kind (activity time included)", () => {
    const s = initialSessionState(1);
    expect(applySessionUpdate(s, upd({ sessionUpdate: "agent_message_chunk", content: text("x") }, "other"), "s", 9)).toBe(s);
    expect(applySessionUpdate(s, "x", "s", 9)).toBe(s);
    expect(applySessionUpdate(s, upd(7), "s", 9)).toBe(s);
    expect(applySessionUpdate(s, upd({ sessionUpdate: "who_knows" }), "s", 9)).toBe(s);
    // Before the session id is known every update counts.
    expect(applySessionUpdate(s, upd({ sessionUpdate: "plan", entries: [] }, "any"), null, 9).lastActivityAt).toBe(9);
  });

  it("joins chunks by message id, starts a new item for a new id or kind, and keeps ids and times", () => {
    let s = initialSessionState(0);
    const chunk = (kind: string, t: string, messageId?: string, at = 5) =>
      (s = applySessionUpdate(s, upd({ sessionUpdate: kind, content: text(t), ...(messageId ? { messageId } : {}) }), "s", at));
    chunk("agent_message_chunk", "Hel", "m1", 1);
    chunk("agent_message_chunk", "lo", "m1", 2);
    chunk("agent_message_chunk", " again");
    chunk("agent_message_chunk", "New", "m2");
    chunk("agent_thought_chunk", "hmm");
    chunk("agent_thought_chunk", "…");
    chunk("user_message_chunk", "a", "u1");
    chunk("user_message_chunk", "b", "u2");
    chunk("agent_message_chunk", "");
    const shape = s.items.map((i) => [i.kind, (i as { text: string }).text, (i as { messageId?: string }).messageId]);
    expect(shape).toEqual([
      ["agent", "Hello again", "m1"],
      ["agent", "New", "m2"],
      ["thought", "hmm…", undefined],
      ["user", "ab", undefined],
    ]);
    expect(s.items[0].at).toBe(1);
    expect(s.items.map((i) => i.id[0])).toEqual(["a", "a", "t", "u"]);
    const numbers = s.items.map((i) => Number(i.id.slice(2)));
    expect([...numbers].sort((a, b) => a - b)).toEqual(numbers);
  });

  it("appends to a last item without messageId when the chunk has one, and the other way round", () => {
    const items: AcpItem[] = [];
    const a = appendChunk(items, "agent", "x", 1);
    const b = appendChunk(a, "agent", "y", 2, "m9");
    expect(b).toHaveLength(1);
    expect(b[0]).toMatchObject({ text: "xy" });
    expect(b[0]).not.toHaveProperty("messageId");
    expect(appendChunk(b, "agent", "", 3)).toBe(b);
  });

  it.each([
    [text("hi"), "hi"],
    [{ type: "resource_link", title: "T", name: "N", uri: "u" }, "T"],
    [{ type: "resource_link", name: "N", uri: "u" }, "N"],
    [{ type: "resource_link", uri: "file:///a" }, "file:///a"],
    [{ type: "resource", resource: { text: "body", uri: "u" } }, "body"],
    [{ type: "resource", resource: { uri: "u" } }, "u"],
    [{ type: "resource" }, ""],
    [{ type: "image", data: "..." }, "[image]"],
    [{ type: "audio" }, "[audio]"],
    [{ type: "video" }, ""],
    ["text", ""],
  ])("reads the block %j as %j", (block, out) => {
    expect(contentText(block)).toBe(out);
  });

  it.each([
    [{ title: "Edit a.ts", rawInput: { command: "x" } }, "Edit a.ts"],
    [{ title: "", rawInput: { command: "ls -la" } }, "ls -la"],
    [{ rawInput: { cmd: "make" } }, "make"],
    [{ rawInput: { path: "/p" } }, "/p"],
    [{ rawInput: { file_path: "/f" } }, "/f"],
    [{ rawInput: { abs_path: "/abs" } }, "/abs"],
    [{ kind: "search" }, "search"],
    [{ kind: "other" }, "Tool call"],
    [{}, "Tool call"],
  ])("titles the call %j %j", (call, title) => {
    expect(toolTitle(call)).toBe(title);
  });

  it("builds tool items from calls and updates, with content, locations and detail", () => {
    let s = initialSessionState(0);
    s = applySessionUpdate(s, upd({ sessionUpdate: "tool_call_update", toolCallId: "t1", status: "in_progress" }), "s", 1);
    expect(s.items[0]).toMatchObject({ kind: "tool", id: "t1", title: "Tool call", toolKind: "other", status: "in_progress", content: [], locations: [] });
    s = applySessionUpdate(
      s,
      upd({
        sessionUpdate: "tool_call",
        toolCallId: "t1",
        title: "Editing a.ts",
        kind: "edit",
        content: [
          { type: "diff", path: "/p/src/a.ts", oldText: "a", newText: "a\nb\nc" },
          { type: "content", content: text("note") },
          { type: "terminal", terminalId: "x" },
          { type: "mystery" },
        ],
        locations: [{ path: "/p/src/a.ts", line: 3 }, { path: "/p/b" }, { path: "" }],
      }),
      "s",
      2,
    );
    s = applySessionUpdate(s, upd({ sessionUpdate: "tool_call_update", toolCallId: "t1", title: "", status: "completed" }), "s", 3);
    expect(s.items).toHaveLength(1);
    expect(s.items[0]).toEqual({
      kind: "tool", id: "t1", at: 1, title: "Editing a.ts", toolKind: "edit", status: "completed",
      content: [
        { kind: "diff", text: "a\nb\nc", path: "/p/src/a.ts", added: 3, removed: 1 },
        { kind: "text", text: "note" },
        { kind: "terminal", text: "Terminal output" },
      ],
      locations: ["/p/src/a.ts:3", "/p/b"],
    });
    expect(toolDetail({ rawInput: { command: "rm -rf build" }, content: [{ type: "diff", path: "x", newText: "" }] })).toBe("rm -rf build");
    expect(toolDetail({ content: [{ type: "diff", path: "/a", oldText: "", newText: "1\n2" }] })).toBe("/a (+2 -0)");
    expect(toolDetail({ locations: [{ path: "/a", line: 1 }, { path: "/b" }] })).toBe("/a:1\n/b");
    expect(toolDetail({ title: "x" })).toBeUndefined();
  });

  it("takes plans, commands and modes whole, and replaces the state instead of changing it", () => {
    const s0 = initialSessionState(0);
    const entries = [{ content: "a", status: "completed" }];
    const s1 = applySessionUpdate(s0, upd({ sessionUpdate: "plan", entries }), "s", 1);
    const s2 = applySessionUpdate(s1, upd({ sessionUpdate: "available_commands_update", availableCommands: "no" }), "s", 2);
    const s3 = applySessionUpdate(s2, upd({ sessionUpdate: "current_mode_update", currentModeId: "code" }), "s", 3);
    const s4 = applySessionUpdate(s3, upd({ sessionUpdate: "plan", entries: null }), "s", 4);
    expect([s1.plan, s2.commands, s3.modeId, s4.plan, s4.lastActivityAt]).toEqual([entries, [], "code", [], 4]);
    expect(s0.plan).toEqual([]);
    expect(s3.plan).toBe(entries);
  });
});
