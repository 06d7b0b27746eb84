// The sidebar's cloud button and the rail's: the cloud status summary as the services publish it,
// and pressing either opens the cloud window on its overview.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useTerminalStore } from "../../../terminal/store";
import { publishBackupStatus, publishLinkState, publishSyncStatus } from "../../../sync/store/cloudStatus";
import { cloudDialogs } from "../../../sync/store/cloudWindows";
import { HostSidebar } from "./HostSidebar";

beforeEach(() => {
  useTerminalStore.setState({ settings: { ...useTerminalStore.getState().settings, services: { "cloud-backup": true, "device-sync": true } } } as never);
  act(() => {
    publishBackupStatus({ status: "ready", busy: false, lastBackupAt: Date.now(), lastSize: 2048, versions: 1, pending: false, auto: true, passwordStale: false, kitNotice: false, setupUnfinished: false });
    publishSyncStatus({ status: "paired", syncing: false, lastSyncAt: Date.now(), otherDevices: 1, held: 0, auto: true });
  });
});
afterEach(() => {
  cleanup();
  act(() => {
    publishBackupStatus(undefined);
    publishSyncStatus(undefined);
    publishLinkState(undefined);
    cloudDialogs.getState().hide();
  });
});

describe("the cloud button", () => {
  it("reads Replace account keys while the account link needs new keys, and opens the overview", () => {
    render(<HostSidebar />);
    const button = () => document.querySelector("[data-sidebar-cloud]")!;
    expect(button().textContent).toMatch(/^Backed up, in sync/);
    act(() => publishLinkState("needs-rekey"));
    expect(button().textContent).toMatch(/^Replace account keys/);
    expect(button().getAttribute("aria-label")).toMatch(/^Cloud sync and backup: A computer that was signed in to your account was removed\./);
    act(() => cloudDialogs.setState({ tab: "account" }));
    fireEvent.click(button());
    expect(cloudDialogs.getState()).toMatchObject({ open: true, tab: "overview" });
  });
});
