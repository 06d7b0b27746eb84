// @vitest-environment jsdom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { LaunchArgumentHook } from "./LaunchArgumentHook";
import { createRecentConnectionsStore } from "../store/recentConnections";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("drains once on mount and stops listening on unmount", async () => {
  const unlisten = vi.fn();
  const take = vi.fn(async () => [["bob@h.example"]]);
  const quickConnectTo = vi.fn();
  const services = {
    savedHosts: () => [],
    openHost: vi.fn(),
    findSavedHostForTarget: () => undefined,
    quickConnectTo,
    alert: vi.fn(async () => {}),
    confirm: vi.fn(async () => true),
    whenHydrated: async () => {},
    subscribeSavedHostIds: () => () => {},
    recents: createRecentConnectionsStore({ storage: { getItem: () => null, setItem: () => {} } }),
    desktop: true,
    listen: (async () => unlisten) as never,
    take,
  };
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(createElement(LaunchArgumentHook, { services })));
  await vi.waitFor(() => expect(quickConnectTo).toHaveBeenCalledTimes(1));
  act(() => root.unmount());
  expect(unlisten).toHaveBeenCalled();
  expect(take).toHaveBeenCalledTimes(1);
});
