// @vitest-environment jsdom
import { afterEach, beforeAll, expect, it, vi } from "vitest";

const calls: unknown[] = [];
vi.mock("../../bridge/bridge", async (real) => ({
  ...(await real<typeof import("../../bridge/bridge")>()),
  inShellWindow: () => true,
  shellInvoke: (cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    return Promise.resolve(null);
  },
}));

import { useTerminalStore } from "../../terminal/store";
import { installPaneIndicatorHooks, markBell } from "./indicators";

beforeAll(() => installPaneIndicatorHooks());
afterEach(() => vi.restoreAllMocks());

it("a bell in the background asks for attention, and the window's focus takes the request back", () => {
  useTerminalStore.setState({ settings: { paneIndicators: { bellAttention: true } } as never, activeSessionId: "a" });
  vi.spyOn(document, "hasFocus").mockReturnValue(false);
  markBell("a");
  expect(calls).toEqual([["plugin:window|request_user_attention", { value: 2 }]]);
  window.dispatchEvent(new Event("focus"));
  window.dispatchEvent(new Event("focus"));
  expect(calls).toEqual([
    ["plugin:window|request_user_attention", { value: 2 }],
    ["plugin:window|request_user_attention", { value: null }],
  ]);
});
