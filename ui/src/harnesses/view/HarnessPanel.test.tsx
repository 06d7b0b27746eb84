import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../bridge/bridge", async (real) => ({
  ...(await real<object>()),
  isDesktop: () => true,
  invokeCommand: async () => {
    throw new Error("not in this test");
  },
}));

const { useTerminalStore } = await import("../../terminal/store");
const { persistence } = await import("../../state/store/persistence");
const { validateManifest } = await import("../model/manifest");
const { targetKey } = await import("../model/detect");
const { useCatalogue } = await import("../store/catalogue");
const { projectFolder, useHarnessTargets } = await import("../store/detection");
const { openHarnessPanel, useHarnessPanel } = await import("../store/panel");
const { HarnessPanel, FULL_PATH_NEEDED } = await import("./HarnessPanel");
const { HarnessStrip } = await import("./HarnessStrip");

const manifest = (id: string, name: string, kind: "project" | "server" = "project") =>
  validateManifest({
    id,
    name,
    version: "1.0.0",
    description: `${name} for tests`,
    ...(kind === "server" ? { kind } : {}),
    files: [{ path: "AGENTS.md", mode: "managed-block" }],
    checks: [{ name: "Artisan present", command: "test -f artisan" }],
  });

const ROOT = "/srv/shop";
const session = { id: "s1", hostId: "h1", name: "web", host: "127.0.0.2", username: "dev", status: "connected", history: [] };

function ready(folder: string, matches: { id: string; reasons: string[] }[], applied: string[] = []) {
  useHarnessTargets.setState((s) => ({
    targets: {
      ...s.targets,
      [targetKey("s1", folder)]: {
        status: "ready",
        matches: matches.map((m) => ({ ...m, score: 8 })),
        record: applied.length ? ({ harnesses: applied.map((id) => ({ id, name: id, version: "1.0.0" })) } as never) : null,
        flags: {},
        checkedAt: Date.now(),
      },
    },
  }));
}

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({
    settings: { services: { "stack-harnesses": true } },
    sessions: { s1: { ...session, currentWorkingDirectory: ROOT } } as never,
    activeSessionId: "s1",
    savedHosts: [],
  });
  useCatalogue.setState({
    items: [
      { manifest: manifest("laravel-test", "Laravel test"), readme: "", source: "bundled" },
      { manifest: manifest("wp-test", "WordPress test"), readme: "", source: "bundled" },
      { manifest: manifest("linux-test", "Linux test", "server"), readme: "", source: "bundled" },
    ],
  });
  useHarnessTargets.setState({ targets: {}, folders: {} });
  useHarnessPanel.setState({ open: false, sessionId: null, selectedId: null, dismissed: [], checkRuns: {}, preview: null, busy: null, result: null });
  ready(ROOT, [{ id: "laravel-test", reasons: ["artisan", "composer.json"] }]);
  ready("~/ops", []);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the Stack harnesses panel", () => {
  it("lists project and server harnesses, picks the match with its reasons, and offers a preview", () => {
    act(() => openHarnessPanel());
    render(<HarnessPanel />);
    const dialog = screen.getByRole("dialog", { name: "Stack harnesses" });
    expect(within(dialog).getByText("Rules, settings and checks that make AI coding agents work the way your stack expects")).toBeTruthy();
    expect(within(dialog).getByText("Looks like Laravel test (found artisan, composer.json)")).toBeTruthy();
    const list = within(dialog).getByRole("list", { name: "Harnesses" });
    expect(within(list).getByText("Projects")).toBeTruthy();
    expect(within(list).getByText("Servers")).toBeTruthy();
    expect(dialog.querySelector('[data-harness-item="laravel-test"]')!.textContent).toContain("Matches this project");
    expect(dialog.querySelector('[data-harness-details="laravel-test"]')!.textContent).toContain("Matches this project: artisan, composer.json");
    const preview = screen.getByRole("button", { name: "Preview changes" }) as HTMLButtonElement;
    expect(preview.disabled).toBe(false);
    fireEvent.click(dialog.querySelector('[data-harness-item="linux-test"]')!);
    expect(dialog.querySelector('[data-harness-details="linux-test"]')!.textContent).toContain("Server harness: agents started in the ops folder (~/ops) work on the live server.");
  });

  it.each([
    ["a relative folder", "shop", FULL_PATH_NEEDED, ROOT],
    ["a folder from home", "~/shop", null, "~/shop"],
    ["a full path", "/var/www/shop", null, "/var/www/shop"],
  ])("takes %s only as a full path", (_, typed, error, folder) => {
    act(() => openHarnessPanel());
    render(<HarnessPanel />);
    fireEvent.change(screen.getByLabelText("Project folder"), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Use folder" }));
    expect(screen.queryByText(FULL_PATH_NEEDED) !== null).toBe(error !== null);
    expect(projectFolder(useTerminalStore.getState().sessions.s1)).toBe(folder);
  });

  it("without a connected session browses only", () => {
    useTerminalStore.setState({ sessions: { s1: { ...session, status: "disconnected" } } as never });
    act(() => openHarnessPanel());
    render(<HarnessPanel />);
    expect(screen.getByText("Open a connected SSH or local session in the project to apply a harness. You can browse them now.")).toBeTruthy();
    const preview = screen.getByRole("button", { name: "Preview changes" }) as HTMLButtonElement;
    expect([preview.disabled, preview.title]).toEqual([true, "Open a connected SSH or local session first"]);
  });
});

describe("the harness strip", () => {
  it("suggests the matching harness until Not now, then shows the applied one with its checks", () => {
    const { rerender } = render(<HarnessStrip sessionId="s1" />);
    const offer = () => document.querySelector('[data-harness-suggestion="laravel-test"]');
    expect(offer()!.textContent).toContain("This looks like a Laravel test project. Apply its harness?");
    fireEvent.click(within(offer() as HTMLElement).getByRole("button", { name: "Review harness" }));
    expect(useHarnessPanel.getState()).toMatchObject({ open: true, sessionId: "s1", selectedId: "laravel-test" });
    fireEvent.click(within(offer() as HTMLElement).getByRole("button", { name: "Not now" }));
    expect(offer()).toBeNull();
    act(() => ready(ROOT, [{ id: "laravel-test", reasons: ["artisan"] }], ["laravel-test"]));
    rerender(<HarnessStrip sessionId="s1" />);
    const applied = document.querySelector('[data-harness-applied="laravel-test"]')!;
    expect(applied.textContent).toContain("Laravel test harness 1.0.0");
    expect(within(applied as HTMLElement).getByRole("button", { name: "Run checks" }).title).toBe("Runs test -f artisan in the terminal, in order");
  });

  it("is gone while the service is off", () => {
    useTerminalStore.setState({ settings: { services: { "stack-harnesses": false } } });
    render(<HarnessStrip sessionId="s1" />);
    expect(document.querySelector("[data-harness-strip]")).toBeNull();
  });
});
