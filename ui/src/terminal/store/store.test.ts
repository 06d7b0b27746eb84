// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetLegacySecretsForTests } from "../../state/store/legacySecrets";
import { readFirstState } from "../../shell/store/firstState";
import { loadHosts } from "../../hosts/store/hostsSlice";
import { registerLookTarget } from "../widget/look";
import { useTerminalStore } from "./index";

beforeEach(() => {
  localStorage.clear();
  resetLegacySecretsForTests();
});
afterEach(() => vi.restoreAllMocks());

describe("first state from local storage", () => {
  it.each([
    ["a host list that is not a list", { not: "a list" }, []],
    ["sample hosts", [{ id: "host-local" }, { id: "host-db-primary" }, { id: "mine", host: "x" }], [{ id: "mine", host: "x", tags: [] }]],
    ["Default groups and tags", [{ id: "a", group: " Default ", tags: ["Default"] }, { id: "b", group: "Ops", tags: ["x"] }], [{ id: "a", tags: [] }, { id: "b", group: "Ops", tags: ["x"] }]],
  ])("%s", (_name, stored, want) => {
    localStorage.setItem("brastonel_saved_hosts", JSON.stringify(stored));
    expect(readFirstState().savedHosts).toEqual(want);
  });

  it("takes legacy secrets out of the hosts", () => {
    expect(loadHosts([{ id: "a", password: "p", privateKey: "", privateKeyPassphrase: "k" }])).toEqual([{ id: "a", tags: [] }]);
  });

  it.each([
    ["a stored id that names no workspace", JSON.stringify([{ id: "ws-2", name: "Two", layoutMode: "free", tilingLayout: "odd" }]), "ws-x", "ws-2"],
    ["a stored id that names one", JSON.stringify([{ id: "ws-2", name: "Two" }, { id: "ws-3", name: "Three" }]), "ws-3", "ws-3"],
    ["no stored list", null, "ws-3", "ws-1"],
  ])("workspaces: %s", (_name, list, active, want) => {
    if (list) localStorage.setItem("brastonel_workspaces_v1", list);
    localStorage.setItem("brastonel_active_workspace_v1", active);
    const first = readFirstState();
    expect(first.activeWorkspaceId).toBe(want);
    for (const w of first.workspaces) {
      expect(w.sessionIds).toEqual([]);
      expect(["tiling", "tabs", "cascading"]).toContain(w.layoutMode);
      expect(["single", "split-h", "split-v", "grid-2x2"]).toContain(w.tilingLayout);
    }
  });
});

describe("the main store", () => {
  it("re-applies the terminal look on every settings change and keeps the pairs in step", () => {
    const applyLook = vi.fn();
    const stop = registerLookTarget({ applyLook });
    useTerminalStore.getState().updateSettings({ services: { ai: false } });
    useTerminalStore.getState().updateSettings({ uiFontSizePx: 15, terminalFontSize: 16 });
    stop();
    expect(applyLook).toHaveBeenCalledTimes(2);
    expect(applyLook.mock.calls[1][0]).toMatchObject({ fontSize: 16 });
    expect(useTerminalStore.getState().settings).toMatchObject({ uiFontSize: "large", services: { ai: false } });
    expect(document.documentElement.style.fontSize).toBe("15px");
  });

  it("stores only group profiles of named groups and existing profiles, and none at all when none is left", () => {
    const update = useTerminalStore.getState().updateSettings;
    update({ terminalProfiles: [{ id: "p1", name: "One" }], groupTerminalProfiles: { " Ops ": "p1", " ": "p1", Dev: "gone" } });
    expect(useTerminalStore.getState().settings.groupTerminalProfiles).toEqual({ Ops: "p1" });
    update({ terminalProfiles: [] });
    expect("groupTerminalProfiles" in useTerminalStore.getState().settings).toBe(false);
  });

  it("hydrates settings through the load normalisation and keeps live sessions of known workspaces", () => {
    useTerminalStore.setState({
      workspaces: [{ id: "ws-1", name: "W", layoutMode: "tiling", tilingLayout: "single", sessionIds: ["s1"], activeSessionId: "s1" }],
    });
    useTerminalStore.getState().hydrateFromStorage({
      settings: { monochrome: true, reconnectWindowMin: 500 },
      workspaces: [
        { id: "ws-1", name: "Renamed", layoutMode: "tabs", tilingLayout: "single", sessionIds: [] },
        { id: "ws-2", name: "New", layoutMode: "free", tilingLayout: "single", sessionIds: ["stale"] },
      ],
      activeWorkspaceId: "ws-2",
    });
    const s = useTerminalStore.getState();
    expect(s.settings).toMatchObject({ monochrome: false, reconnectWindowMin: 120 });
    expect(s.workspaces.map((w) => [w.name, w.layoutMode, w.sessionIds])).toEqual([
      ["Renamed", "tabs", ["s1"]],
      ["New", "tiling", []],
    ]);
    expect(s.activeWorkspaceId).toBe("ws-2");
  });

  it("hydration keeps projects opened meanwhile in front of the stored ones", () => {
    useTerminalStore.setState({ localProjects: [{ path: "/new" }, { path: "/a" }] });
    useTerminalStore.getState().hydrateFromStorage({ localProjects: [{ path: "/a", name: "A" }, { path: "/b" }] });
    expect(useTerminalStore.getState().localProjects).toEqual([{ path: "/new" }, { path: "/a", name: "A" }, { path: "/b" }]);
  });
});
