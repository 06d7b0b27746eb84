import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentRecord } from "../../model/records";
import { registerController, upsertAgent, useAgentStore } from "../../store/records";
import { AnswerPanel, CANNOT_ANSWER } from "./AnswerPanel";

const record = (f: Partial<AgentRecord> = {}): AgentRecord => ({
  sessionId: "s1", kind: "claude", name: "Claude Code", hostLabel: "u@web", status: "needs-approval", startedAt: 0, lastActivityAt: 0, source: "terminal",
  prompt: {
    id: "p1", createdAt: 0, kind: "approval", text: "Run npm test?", allowText: true,
    options: [{ id: "1", label: "Yes", kind: "allow" }, { id: "2", label: "Always", kind: "allow-always" }, { id: "3", label: "No", kind: "deny" }],
  },
  ...f,
});

const respond = vi.fn(async () => {});
const sendMessage = vi.fn(async () => {});
let off: () => void = () => {};
beforeEach(() => {
  respond.mockClear();
  sendMessage.mockClear();
  useAgentStore.setState({ records: {} });
  upsertAgent(record());
  off = registerController("terminal", { respond, sendMessage });
});
afterEach(() => {
  cleanup();
  off();
});

describe("the answer panel", () => {
  it("answers with digit keys outside text fields, never with Ctrl, and types digits in its text area", async () => {
    render(<AnswerPanel record={record()} globalKeys />);
    const area = screen.getByPlaceholderText("Or tell it what to do instead");
    await act(async () => void fireEvent.keyDown(document.body, { key: "2", ctrlKey: true }));
    await act(async () => void fireEvent.keyDown(area, { key: "2" }));
    expect(respond).not.toHaveBeenCalled();
    await act(async () => void fireEvent.keyDown(document.body, { key: "2" }));
    expect(respond).toHaveBeenCalledWith("s1", "p1", { optionId: "2" });
    expect(screen.getByRole("button", { name: /Yes/ }).getAttribute("title")).toBe("Press 1");
  });

  it("sends on Enter, not on Shift+Enter; keeps the text on error; refuses without a controller", async () => {
    render(<AnswerPanel record={record({ status: "working", prompt: undefined })} />);
    const area = screen.getByPlaceholderText("Queue a message") as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: "also fix lint" } });
    fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
    expect(sendMessage).not.toHaveBeenCalled();
    sendMessage.mockRejectedValueOnce(new Error("No agent is running in this session"));
    await act(async () => void fireEvent.keyDown(area, { key: "Enter" }));
    expect(screen.getByText("No agent is running in this session")).toBeTruthy();
    expect(area.value).toBe("also fix lint");
    await act(async () => void fireEvent.keyDown(area, { key: "Enter" }));
    expect(sendMessage).toHaveBeenLastCalledWith("s1", "also fix lint");
    expect(area.value).toBe("");
    off();
    fireEvent.change(area, { target: { value: "again" } });
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(screen.getByText(CANNOT_ANSWER)).toBeTruthy();
  });

  it.each([
    [{ status: "idle", prompt: undefined }, "Send a message"],
    [{ prompt: { ...record().prompt!, kind: "question", options: [] } }, "Type an answer"],
  ] as const)("placeholder for %j", (f, want) => {
    render(<AnswerPanel record={record(f as Partial<AgentRecord>)} />);
    expect(screen.getByPlaceholderText(want)).toBeTruthy();
  });
});
