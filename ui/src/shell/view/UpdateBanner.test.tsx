import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ desktop: false }));
vi.mock("../../bridge/bridge", async (actual) => ({
  ...(await actual<typeof import("../../bridge/bridge")>()),
  isDesktop: () => bridge.desktop,
}));
import { useTerminalStore } from "../../terminal/store";
import { NOT_DESKTOP_TEXT } from "../model/updates";
import { updateStore, type UpdateState } from "../store/updateStore";
import { UpdateBanner } from "./UpdateBanner";
import { UpdateSettingsSection } from "./settings/UpdateSettings";

const initial = updateStore.getState();
function show(state: Partial<UpdateState>) {
  act(() => updateStore.setState({ ...initial, ...state }, true));
}

beforeEach(() => {
  bridge.desktop = false;
  show({});
  useTerminalStore.getState().updateSettings({ sessionRestore: "reopen", autoCheckUpdates: undefined });
});
afterEach(cleanup);

describe("UpdateBanner", () => {
  it.each<[string, Partial<UpdateState>]>([
    ["no version", { phase: "available" }],
    ["a check found nothing later", { phase: "up-to-date", availableVersion: "0.2.17" }],
    ["put off", { phase: "available", availableVersion: "0.2.17", dismissedVersion: "0.2.17" }],
  ])("shows nothing: %s", (_, state) => {
    show(state);
    render(<UpdateBanner />);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("offers the version with its buttons, and Later puts it off", () => {
    show({ phase: "available", availableVersion: "0.2.17" });
    render(<UpdateBanner />);
    const box = screen.getByRole("status");
    expect(box.className).toBe(
      "fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2 rounded-md border border-line bg-elevated p-3 shadow-lg",
    );
    expect(box.textContent).toContain("Quenvel 0.2.17 is available");
    expect(box.textContent).toContain("Open terminals reopen and reconnect when Quenvel restarts");
    expect(screen.getAllByRole("button", { name: "Later" })).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Later" })[1]);
    expect(updateStore.getState().dismissedVersion).toBe("0.2.17");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("says sessions close when they are not reopened", () => {
    useTerminalStore.getState().updateSettings({ sessionRestore: "empty" });
    show({ phase: "available", availableVersion: "0.2.17" });
    render(<UpdateBanner />);
    expect(screen.getByRole("status").textContent).toContain("Open sessions will close when Quenvel restarts");
  });

  it("shows the download's share and bar, then the install, without buttons, even when put off", () => {
    show({ phase: "downloading", availableVersion: "0.2.17", dismissedVersion: "0.2.17" });
    const { rerender } = render(<UpdateBanner />);
    expect(screen.getByRole("status").textContent).toContain("Downloading…");
    expect(screen.getByRole("status").textContent).not.toContain("%");
    expect(screen.getByRole("status").querySelector("[style]")).toBeNull();
    show({ phase: "downloading", availableVersion: "0.2.17", progress: 0.426 });
    rerender(<UpdateBanner />);
    expect(screen.getByRole("status").textContent).toContain("Downloading… 43%");
    expect((screen.getByRole("status").querySelector("[style]") as HTMLElement).style.width).toBe("43%");
    expect(screen.queryByRole("button")).toBeNull();
    show({ phase: "installing", availableVersion: "0.2.17", progress: 1 });
    rerender(<UpdateBanner />);
    expect(screen.getByRole("status").textContent).toContain("Installing. Quenvel will restart");
  });

  it("a failure with an offer shows the error and Try again", () => {
    show({ phase: "error", availableVersion: "0.2.17", error: "The update failed its signature check, so it was not installed." });
    render(<UpdateBanner />);
    expect(screen.getByText("The update failed its signature check, so it was not installed.").className).toContain("text-danger");
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });
});

describe("UpdateSettingsSection", () => {
  it("names the update host, writes the switch and in a browser says where updates work", async () => {
    render(<UpdateSettingsSection />);
    expect(document.body.textContent).toContain(
      "Asks updates.quenvel.app for a newer version at launch and every six hours. Updates are signed and only install when you choose",
    );
    const toggle = screen.getByRole("switch", { name: /Check for updates automatically/ });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle);
    expect(useTerminalStore.getState().settings.autoCheckUpdates).toBe(false);
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Check now" })));
    expect(screen.getByTestId("update-status").textContent).toBe(NOT_DESKTOP_TEXT);
    expect(screen.getByTestId("update-status").className).toContain("text-danger");
  });

  it.each<[Partial<UpdateState>, string]>([
    [{ phase: "checking" }, "Checking…"],
    [{ phase: "up-to-date", currentVersion: "0.2.16" }, "Quenvel 0.2.16 is up to date"],
    [{ phase: "up-to-date" }, "Quenvel  is up to date"],
    [{ phase: "downloading", availableVersion: "0.2.17" }, "Version 0.2.17 is available"],
    [{ phase: "idle" }, ""],
  ])("status %o", (state, text) => {
    show(state);
    render(<UpdateSettingsSection />);
    expect(screen.getByTestId("update-status").textContent).toBe(text);
    if (state.phase === "checking")
      expect(screen.getByRole("button", { name: "Check now" }).getAttribute("aria-busy")).toBe("true");
  });
});
