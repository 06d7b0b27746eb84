// The account link's blocks on the Overview page and the Account page, drawn from the states the
// services publish: which notice shows for which link state, what each offers, and where its
// buttons lead.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { isServiceOn } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { DEVICE_SYNC_RECORD } from "../model/deviceSyncModel";
import { useAccountLink, type AccountLinkStore } from "../store/accountService";
import { useCloudBackup, type CloudBackupState } from "../store/cloudBackupService";
import { cloudDialogs } from "../store/cloudWindows";
import { useDeviceSync, type DeviceSyncState } from "../store/deviceSyncService";
import { turnOnSyncText } from "./AccountLinkBlocks";
import { AccountTab } from "./CloudAccountTab";
import { OverviewTab } from "./CloudOverviewTab";
import { CloudSyncModal } from "./CloudSyncModal";

const NEEDS_REKEY = /^A computer that was signed in to your account was removed\./;
const STALE = "The account keys were replaced on another computer. This one still syncs; checking its backup access now.";
const REVOKED = "This computer was removed from sync on another device. Its data stays here.";

const initial = {
  link: useAccountLink.getState(),
  backup: useCloudBackup.getState(),
  sync: useDeviceSync.getState(),
};

function given(o: { link?: Partial<AccountLinkStore>; backup?: Partial<CloudBackupState>; sync?: Partial<DeviceSyncState> }) {
  useAccountLink.setState({ ...initial.link, ...o.link }, true);
  useCloudBackup.setState({ ...initial.backup, ...o.backup }, true);
  useDeviceSync.setState({ ...initial.sync, ...o.sync }, true);
}

const BACKUP = { status: "ready" } as const;
const SYNC = { status: "paired" } as const;

beforeEach(() => {
  localStorage.clear();
  useTerminalStore.setState({ settings: { services: {} } } as never);
});
afterEach(() => {
  cleanup();
  given({});
  act(() => cloudDialogs.getState().hide());
});

const shown = () => [...document.querySelectorAll("[data-account-notice], [data-cloud-section]")].map((e) => e.getAttribute("data-account-notice") ?? e.getAttribute("data-cloud-section"));
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

describe("the Overview's account blocks", () => {
  it.each([
    ["needs-rekey with backup and sync", { state: "needs-rekey" }, BACKUP, SYNC, ["needs-rekey", "included", "automatic"]],
    ["needs-rekey with only sync", { state: "needs-rekey" }, {}, SYNC, ["add-backup", "included", "automatic"]],
    ["stale", { state: "stale" }, BACKUP, SYNC, ["stale", "included", "automatic"]],
    ["stale with lost access", { state: "stale" }, { ...BACKUP, lostAccess: "replaced" }, SYNC, ["included", "automatic"]],
    ["linked", { state: "linked" }, BACKUP, SYNC, ["included", "automatic"]],
    ["a backup without sync", { state: "none" }, BACKUP, {}, ["turn-on-sync", "included", "automatic"]],
    ["a backup that lost access, without sync", { state: "none" }, { ...BACKUP, lostAccess: "deleted" }, {}, ["included", "automatic"]],
    ["a revoked computer with a backup", { state: "none" }, BACKUP, { status: "revoked" }, ["revoked", "included", "automatic"]],
    ["a revoked computer without a backup", { state: "none" }, {}, { status: "revoked" }, ["revoked", "included"]],
  ] as const)("%s", (_, link, backup, sync, sections) => {
    given({ link, backup, sync });
    render(<OverviewTab />);
    expect(shown()).toEqual(sections);
    const has = (name: string) => (sections as readonly string[]).includes(name);
    if (has("needs-rekey")) expect(screen.getByText(NEEDS_REKEY)).toBeTruthy();
    if (has("stale")) expect(screen.getByText(STALE)).toBeTruthy();
    if (has("revoked")) {
      expect(screen.getByText(REVOKED)).toBeTruthy();
      expect(!!screen.queryByRole("button", { name: "Join sync again" })).toBe(backup === BACKUP);
    }
  });

  it("opens the set-up flow in mode rekey from the needs-rekey notice and from the Account page", () => {
    given({ link: { state: "needs-rekey" }, backup: { ...BACKUP, email: "ada@example.com" }, sync: SYNC });
    render(<OverviewTab />);
    expect(screen.getByText(/Until you do, new computers can’t sign in to sync with your email \(pairing with a code still works\)\.$/)).toBeTruthy();
    press("Replace account keys");
    expect(cloudDialogs.getState().flow).toBe("rekey");
    act(() => cloudDialogs.setState({ flow: null }));
    cleanup();
    render(<AccountTab />);
    expect(screen.getByText(/^After removing a computer that was signed in, or if your Emergency Kit and master password may both be known/)).toBeTruthy();
    press("Replace…");
    expect(cloudDialogs.getState().flow).toBe("rekey");
  });

  it("lists the computers new on the account and forgets one when dismissed", () => {
    const now = Date.now();
    const joined = [
      { id: "d1", name: "Laptop", at: now - 5 * 60_000, signedIn: true },
      { id: "d2", name: "Phone", at: now, signedIn: false },
    ];
    // As device sync keeps them: in its local record and in its store.
    localStorage.setItem(DEVICE_SYNC_RECORD, JSON.stringify({ spaceId: "sp1", joined }));
    given({ backup: BACKUP, sync: { ...SYNC, joined } });
    render(<OverviewTab />);
    expect(screen.getByText("New on your account")).toBeTruthy();
    expect(screen.getByText("If you don’t recognise one, remove it under Devices and replace the account keys")).toBeTruthy();
    const entries = () => [...document.querySelectorAll("[data-joined]")].map((e) => e.firstElementChild!.textContent);
    expect(entries()).toEqual(["Laptop signed in with your email, 5 min ago", "Phone was paired with a code, just now"]);
    fireEvent.click(document.querySelector('[data-joined="Laptop"] button')!);
    expect(entries()).toEqual(["Phone was paired with a code, just now"]);
  });

  it("offers a backup to computers that only sync: the set-up flow with the backup switched on", () => {
    given({ sync: SYNC });
    render(<OverviewTab />);
    expect(screen.getByText("Add a backup and sign in with your email")).toBeTruthy();
    expect(screen.getByText(/^Your devices sync, but there is no backup: if they are all lost, so is your setup\./)).toBeTruthy();
    press("Set up with your email");
    expect(isServiceOn("cloud-backup")).toBe(true);
    expect(cloudDialogs.getState().flow).toBe("setup");
  });

  it("shows the link's error under the offer to turn on sync until the window closes", () => {
    given({ backup: BACKUP, link: { error: "Could not start sync." } });
    render(<CloudSyncModal />);
    act(() => cloudDialogs.getState().show("cloudBackup"));
    act(() => useCloudBackup.setState(BACKUP));
    expect(screen.getByText(/^This computer is backed up, but your computers don’t stay the same yet\./)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Could not start sync.");
    press("Done");
    expect(useAccountLink.getState().error).toBeNull();
  });
});

describe("the welcome", () => {
  it.each([
    [false, false],
    [true, true],
  ])("tells a computer signed out elsewhere that it was removed from the account (%s)", (signedOut, told) => {
    given({ link: { signedOut } });
    render(<CloudSyncModal />);
    act(() => cloudDialogs.getState().show("cloudBackup"));
    expect(document.querySelector("[data-cloud-welcome]")).not.toBeNull();
    expect(!!screen.queryByText(/^This computer was removed from your account on another device, so it no longer syncs or backs up\./)).toBe(told);
  });
});

describe("what turning on sync tells", () => {
  it.each([
    [{ result: "joined", others: 1 }, "This computer joined your other device."],
    [{ result: "joined", others: 3 }, "This computer joined your 3 other devices."],
    [{ result: "created" }, "Sync is on. On your other computers, choose Sign in to restore and sync."],
    [{ result: "already" }, null],
  ] as const)("%j", (result, text) => expect(turnOnSyncText(result)).toBe(text));
});
