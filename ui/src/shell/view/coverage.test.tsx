// What the page offers against what is built: every keyboard action that is not marked as still
// to come has a handler once the page's parts are mounted (and the marked ones none), the palette
// lists the entries of what exists, and every settings row on screen is found by the search.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { persistence } from "../../state/store/persistence";
import { session, ws } from "../../terminal/store/fixtures";
import { registerGlobalHandlers } from "../store/globalHandlers";
import { hasShortcutHandler } from "../store/shortcuts";
import { registerLaunchShortcuts } from "../../hosts/store/launchServices";
import { SHORTCUT_ACTIONS, SHORTCUTS_TO_COME } from "../model/shortcuts";
import { SERVICES } from "../model/services";
import { listedSettingsPages, type SettingsPageId } from "../model/settingsPages";
import { isServiceEnabled } from "../model/services";
import { settingsSearchIndex, type SettingsSearchEntry } from "../model/settingsIndex";
import type { Settings } from "../model/settings";
import { settingsNav } from "../store/settingsNav";
import { findSettingElement } from "../store/settingsJump";
import { PreviewLauncher } from "../../preview/view/PreviewLauncher";
import { SettingsDialog } from "./settings/SettingsDialog";
import { paletteEntries } from "./palette/paletteEntries";

const ALL_ON: Settings = { services: Object.fromEntries(SERVICES.map((s) => [s.id, true])) };
// With the rows that show only in some state shown.
const SHOWING_ALL: Settings = { ...ALL_ON, autoReconnectEnabled: true, terminalProfiles: [{ id: "p", name: "Production" }] };
// Rows shown only with a master password set.
const LOCKED_ROWS = ["vault-auto-lock"];

beforeAll(() => {
  registerGlobalHandlers();
  registerLaunchShortcuts(useTerminalStore);
});
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  Element.prototype.scrollIntoView = () => {};
  useTerminalStore.setState({ settings: ALL_ON });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("keyboard actions", () => {
  it("have a handler exactly when they are not marked as still to come", () => {
    render(<PreviewLauncher />);
    const wrong = SHORTCUT_ACTIONS.filter((a) => hasShortcutHandler(a.id) === SHORTCUTS_TO_COME.has(a.id)).map((a) => a.id);
    expect(wrong).toEqual([]);
  });
});

describe("the palette", () => {
  it("lists the entries of every built feature", () => {
    useTerminalStore.setState({
      savedHosts: [{ id: "h1", name: "web", host: "example.org", port: 22, username: "u" }] as never,
      localProjects: [{ path: "/src/app", name: "app", lastOpenedAt: 1 }] as never,
      sessions: { a: session("a") },
      workspaces: [ws("w", ["a"])],
      activeWorkspaceId: "w",
      activeSessionId: "a",
    });
    const ids = paletteEntries({
      state: useTerminalStore.getState(),
      query: "",
      recents: [],
      shells: [],
      broadcast: null,
      voice: { listening: false, toggle: () => {} },
      vault: { mode: "encrypted", isUnlocked: false, protectedByKeyring: false },
      now: 0,
    }).map((e) => e.id);
    const built = [
      "host-h1", "project-/src/app", "host-add", "host-local", "ws-w", "ws-new", "ws-rename",
      "layout-single", "layout-split-h", "layout-split-v", "layout-grid", "layout-free", "layout-tabs", "layout-sidebar",
      "tool-broadcast", "tool-reconnect", "tool-editor", "tool-tunnels", "tool-hosts", "tool-vault", "tool-zuziz", "tool-zuziz-settings", "tool-services", "tool-folder-sync",
      "tool-voice", "general-settings", "term-find", "term-copy-output", "term-previous-command", "term-next-command", "term-shell-integration",
      "search-everywhere", "history-search", "search-logs", "logs-open", "log-toggle", "rec-toggle", "web-preview", "highlights-settings", "shortcuts-settings",
      "local-terminal", "quick-connect", "agent-dashboard", "agent-needs-you", "agent-resume", "agent-transcripts",
    ];
    expect(built.filter((id) => !ids.includes(id))).toEqual([]);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe("the settings search", () => {
  const shortcuts = SHORTCUT_ACTIONS.filter((a) => !SHORTCUTS_TO_COME.has(a.id));
  const pages = listedSettingsPages((id) => isServiceEnabled(ALL_ON, id)).map((p) => p.id);

  function show(page: SettingsPageId): HTMLElement {
    useTerminalStore.setState({ settings: SHOWING_ALL, isSettingsOpen: true, savedHosts: [{ id: "h", name: "h", host: "x", group: "Web" }] as never });
    act(() => settingsNav.getState().setPage(page));
    render(<SettingsDialog />);
    return document.querySelector<HTMLElement>("[data-settings-content]")!;
  }

  it.each(pages)("finds every row of the page %s and leaves out none that is shown", (page) => {
    const content = show(page);
    const onPage = (e: SettingsSearchEntry) => e.page === page;
    const indexed = settingsSearchIndex(ALL_ON, shortcuts).filter(onPage);
    const notFound = indexed.filter((e) => !LOCKED_ROWS.includes(e.id) && !findSettingElement(content, e)).map((e) => e.id);
    expect(notFound).toEqual([]);
    const ids = new Set(indexed.map((e) => e.id));
    const marked = Array.from(content.querySelectorAll<HTMLElement>("[data-setting-id]"), (el) => el.dataset.settingId!);
    expect(marked.filter((id) => !ids.has(id))).toEqual([]);
    // An entry held back as not yet shown must really be missing from the page.
    const held = settingsSearchIndex(ALL_ON, shortcuts, () => true).filter((e) => onPage(e) && !ids.has(e.id));
    expect(held.filter((e) => findSettingElement(content, e)).map((e) => e.id)).toEqual([]);
  });
});
