import { afterEach, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Session } from "../../../terminal/model/records";

// The local pane's first listing answers only when the test says so.
const answers: Record<string, (listing: unknown) => void> = {};
const calls: { cmd: string; dir: string }[] = [];
vi.mock("../../../bridge/bridge", async (orig) => ({
  ...(await orig<object>()),
  isDesktop: () => true,
  invokeCommand: vi.fn((cmd: string, args: { dirPath?: string }) => {
    if (cmd !== "local_list_directory" && cmd !== "list_remote_directory") return Promise.resolve(null);
    calls.push({ cmd, dir: args.dirPath ?? "" });
    return new Promise((r) => (answers[cmd + ":" + (args.dirPath ?? "")] = r));
  }),
}));
const { FileManagerWindow } = await import("./FileManagerWindow");

afterEach(cleanup);

it("a path typed while the pane's first folder loads is kept, and Enter opens it", async () => {
  const session = { id: "s1", host: "db.example", username: "ann", currentWorkingDirectory: "." } as Session;
  render(<FileManagerWindow session={session} remotePath="/srv" onClose={() => {}} />);
  const field = screen.getByLabelText("This computer path") as HTMLInputElement;
  fireEvent.change(field, { target: { value: "/tmp/here" } });
  await act(async () => answers["local_list_directory:"]({ path: "/home/ann", parent: "/home", items: [] }));
  expect(field.value).toBe("/tmp/here");
  fireEvent.keyDown(field, { key: "Enter" });
  expect(calls.at(-1)).toEqual({ cmd: "local_list_directory", dir: "/tmp/here" });
});
