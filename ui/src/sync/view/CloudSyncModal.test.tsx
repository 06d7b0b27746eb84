// The cloud window as a user meets it, against the test mailbox with the real fetch: what shows
// first, the four pages once backed up, and the Emergency Kit's copy and text file.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { persistence } from "../../state/store/persistence";
import { isServiceOn } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { pageVault, replacePageVaultForTests } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import { CLIPBOARD_CLEAR_MS } from "../../vault/view/widgets";
import { CLOUD_BACKUP_RECORD } from "../model/backupPayload";
import { DEVICE_SYNC_RECORD } from "../model/deviceSyncModel";
import { emergencyKitText } from "../model/format";
import { cloudBackupOptions, loadSecrets, refreshStatus, useCloudBackup } from "../store/cloudBackupService";
import { cloudDialogs } from "../store/cloudWindows";
import { startAccountLinkBackground, useAccountLink } from "../store/accountService";
import { createSyncAccount, currentSpace, syncsHere, useDeviceSync } from "../store/deviceSyncService";
import { CloudWindows } from "./CloudSyncModal";
import { EmergencyKitPanel, KIT_FILE_NAME, KIT_SAVE_TITLE } from "./EmergencyKitPanel";

const MASTER = "a master password long enough";
// Deriving a key from the password takes longer on a loaded machine.
const KDF_WAIT = { timeout: 20_000 };
let mailbox: Mailbox;

beforeAll(async () => {
  mailbox = await startMailbox();
  persistence.markHydrated();
  cloudBackupOptions.kdf = { m: 19_456, t: 1, p: 1 };
});
afterAll(() => mailbox.close());

const settings = (services: Record<string, boolean>) => ({ services, cloudBackup: { mailboxUrl: mailbox.url } });

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  replacePageVaultForTests(await keyringVaultForTests());
  useTerminalStore.setState({
    savedHosts: [{ id: "h1", name: "web", host: "web.example", port: 22, username: "deploy" }],
    snippets: [],
    workspaces: [],
    localProjects: [],
    settings: settings({ "cloud-backup": true }),
  } as never);
  useCloudBackup.setState({ confirmation: null, error: null });
  refreshStatus();
});
afterEach(() => {
  cleanup();
  // The account link stops with its last timer, so nothing of it reaches the next computer.
  startAccountLinkBackground()();
  act(() => cloudDialogs.getState().hide());
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete (window as { __QUENVEL__?: unknown }).__QUENVEL__;
});

const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const win = () => document.querySelector("[data-cloud-sync]")!;

function openWindow(tab?: "overview" | "devices" | "backups" | "account") {
  render(<CloudWindows />);
  act(() => cloudDialogs.getState().show("cloudBackup", tab));
}

// The kit shown: saved, then its two words typed back, and finished.
function confirmKit(): string[] {
  const words = [...document.querySelectorAll("[data-kit-phrase] li")].map((li) => li.textContent!.replace(/^\d+\. /, ""));
  fireEvent.click(screen.getByLabelText("I’ve saved my Emergency Kit"));
  press("Continue");
  for (const field of screen.getAllByLabelText(/^Word \d+$/)) {
    const position = Number(document.querySelector(`label[for="${field.id}"]`)!.textContent!.slice(5));
    fireEvent.change(field, { target: { value: words[position - 1] } });
  }
  press("Finish and back up");
  return words;
}

// A user's first set-up in the window, up to the confirmation; backup only unless asked to keep
// the computers in sync.
async function setUp(email: string, { keepInSync = false } = {}): Promise<string[]> {
  openWindow();
  type("Master password", MASTER);
  type("Repeat password", MASTER);
  press("Set master password");
  await screen.findByText("Set up with your email");
  const keep = screen.getByRole("switch", { name: /^Keep my computers in sync/ });
  expect(keep.getAttribute("aria-checked")).toBe("true");
  if (!keepInSync) fireEvent.click(keep);
  type("Email", email);
  press("Send code");
  await screen.findByText("Check your email");
  type("Code", mailbox.backup.code(email, "setup")!);
  press("Continue");
  await screen.findByText("Your Emergency Kit", undefined, KDF_WAIT);
  const words = confirmKit();
  await screen.findByText("Your first backup is on the server.", undefined, { timeout: 10_000 });
  return words;
}

describe("what the window shows first", () => {
  it("welcomes a computer with nothing set up: the e-mail set-up, and pairing with a code instead", async () => {
    openWindow();
    expect(win().querySelector("[data-cloud-welcome]")).not.toBeNull();
    expect(screen.getByText(/^One account, found by your email, keeps an encrypted backup/)).toBeTruthy();
    expect(screen.getByText("First, a master password")).toBeTruthy();
    expect(screen.queryByRole("tab", { name: "Overview" })).toBeNull();
    press("Pair with a code instead");
    expect(isServiceOn("device-sync")).toBe(true);
    await screen.findByRole("button", { name: "Start sync on this device" });
  });

  it.each([
    ["cloud backup", { "cloud-backup": false }, { slotId: "s1" }, null],
    ["sync", { "device-sync": false }, null, { spaceId: "sp1" }],
    ["cloud backup and sync", { "cloud-backup": false, "device-sync": false }, { slotId: "s1" }, { spaceId: "sp1" }],
  ])("tells that a switched-off service still holds its keys (%s)", (what, services, backupRecord, syncRecord) => {
    useTerminalStore.setState({ settings: settings(services) } as never);
    if (backupRecord) localStorage.setItem(CLOUD_BACKUP_RECORD, JSON.stringify(backupRecord));
    if (syncRecord) localStorage.setItem(DEVICE_SYNC_RECORD, JSON.stringify(syncRecord));
    openWindow();
    expect(
      screen.getByText("This computer was set up for " + what + ", but it is switched off in Services. Its keys are still in the vault."),
    ).toBeTruthy();
    press("Switch it on again");
    for (const [id] of Object.entries(services)) expect(isServiceOn(id)).toBe(true);
  });
});

describe("the four pages once backed up", { timeout: 90_000 }, () => {
  it("confirms the first backup, then shows Overview, Devices, Backups and Account; a deep link opens its tab", async () => {
    await setUp("pages@example.com");
    expect(win().querySelector("[data-cloud-welcome]")).toBeNull();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Overview", "Devices", "Backups", "Account"]);
    // The status line is the summary's, with the backup's own button.
    expect(win().querySelector("[data-cloud-headline]")!.textContent).toBe("Everything is backed up.");
    expect(screen.getByRole("button", { name: "Back up now" })).toBeTruthy();

    expect(screen.getByText("What is included")).toBeTruthy();
    expect(screen.getByText(/^Hosts and groups, snippets, settings, workspaces, local projects and the whole vault/)).toBeTruthy();
    expect(screen.getByText("Nothing yet: sync is off on this computer.")).toBeTruthy();
    expect(screen.getByRole("switch", { name: /Back up automatically/ })).toBeTruthy();
    expect(screen.queryByRole("switch", { name: /Sync automatically/ })).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "Devices" }));
    expect(screen.getByText("This computer doesn’t sync yet")).toBeTruthy();
    expect(screen.getByText(/^Turn on sync on the Overview page/)).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "Backups" }));
    expect(screen.getByText("Version history")).toBeTruthy();
    const rows = win().querySelectorAll("[data-backup-version]");
    expect([...rows].map((r) => r.getAttribute("data-backup-version"))).toEqual(["1"]);
    expect(rows[0].textContent).toMatch(/Latest\d+ KB/);
    press("Check the server");
    await screen.findByText(/^The server was last asked just now\. Restoring asks for a code/);

    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    expect(screen.getByText("pages@example.com")).toBeTruthy();
    press("Show");
    const kit = win().querySelector("[data-emergency-kit]")!;
    expect(kit.querySelector("[data-kit-secret-key]")!.textContent).toMatch(/^Q1-/);
    // Shown later, the kit has no phrase to show.
    expect(kit.querySelector("[data-kit-phrase]")).toBeNull();
    expect(screen.getByText(/^The recovery phrase is shown only when it is made\./)).toBeTruthy();
    expect(screen.getByText("Stored on " + mailbox.url)).toBeTruthy();

    act(() => cloudDialogs.getState().hide());
    act(() => cloudDialogs.getState().show("cloudBackup", "backups"));
    expect(screen.getByRole("tab", { name: "Backups", selected: true })).toBeTruthy();
    act(() => cloudDialogs.getState().show("deviceSync"));
    expect(screen.getByRole("tab", { name: "Devices", selected: true })).toBeTruthy();
  });

  it("changes the e-mail with a code and shows the kit notice until it is saved", async () => {
    await setUp("old@example.com");
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    press("Change");
    type("New email", "new@example.com");
    press("Send code");
    await screen.findByText("Code sent to new@example.com");
    type("Code", mailbox.backup.code("new@example.com", "setup")!);
    press("Move backup");
    await waitFor(() => expect(useCloudBackup.getState().email).toBe("new@example.com"), { timeout: 10_000 });
    await waitFor(() => expect(mailbox.backup.slot("old@example.com")).toBeFalsy(), { timeout: 10_000 });

    fireEvent.click(screen.getByRole("tab", { name: "Overview" }));
    await screen.findByText("Your Emergency Kit has a new email address. Save the new kit and replace the old one.");
    expect(win().querySelector("[data-kit-email]")!.textContent).toBe("new@example.com");
    press("I’ve saved my Emergency Kit");
    expect(win().querySelector("[data-kit-notice]")).toBeNull();
  });

  it("replaces the account keys with a new code and kit, resuming at the kit when closed before finishing", async () => {
    await setUp("rekey@example.com");
    const before = loadSecrets()!;
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    press("Replace…");
    await screen.findByText("Replace the account keys");
    expect(screen.getByText(/^Makes a new backup key, Secret Key and recovery phrase, and a new sign-in key for sync\./)).toBeTruthy();
    const email = screen.getByLabelText("Email") as HTMLInputElement;
    expect([email.value, email.readOnly]).toEqual(["rekey@example.com", true]);
    expect(screen.queryByRole("button", { name: "Backup server" })).toBeNull();
    expect(screen.queryByRole("switch", { name: /Keep my computers in sync/ })).toBeNull();
    // Closing drops the choice; nothing changed yet.
    act(() => cloudDialogs.getState().hide());
    act(() => cloudDialogs.getState().show("cloudBackup"));
    expect(screen.getAllByRole("tab")).toHaveLength(4);
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    press("Replace…");

    press("Send code");
    await screen.findByText("Check your email");
    expect(screen.getByRole("button", { name: "New code" })).toBeTruthy();
    type("Code", mailbox.backup.code("rekey@example.com", "setup")!);
    type("Master password", MASTER);
    press("Continue");
    await screen.findByText("Your new Emergency Kit", undefined, KDF_WAIT);
    const OLD_KIT = "The old Emergency Kit stops working when you finish. Earlier backup versions were locked with the old keys and can no longer be opened; a new backup is made now.";
    expect(screen.getByText(OLD_KIT)).toBeTruthy();

    // New keys on the server but not finished: the window opens at the kit again.
    act(() => cloudDialogs.getState().hide());
    act(() => cloudDialogs.getState().show("cloudBackup"));
    await screen.findByText(/^This wasn’t finished last time\./);
    expect(screen.getByText(OLD_KIT)).toBeTruthy();
    confirmKit();
    await screen.findByText("Your backup is on the server.", undefined, { timeout: 10_000 });
    expect(screen.getAllByRole("tab")).toHaveLength(4);
    expect(cloudDialogs.getState().flow).toBeNull();
    const after = loadSecrets()!;
    expect([after.email, after.slotId]).toEqual([before.email, before.slotId]);
    expect(after.dataKey).not.toBe(before.dataKey);
    expect(after.secretKey).not.toBe(before.secretKey);
  });

  it("deletes the cloud backup with the code sent for it, keeping the data here", async () => {
    await setUp("gone@example.com");
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    press("Delete cloud backup");
    expect(screen.getByText(/To confirm, we email a code to gone@example\.com\.$/)).toBeTruthy();
    press("Send code");
    const field = await screen.findByLabelText("Code");
    fireEvent.change(field, { target: { value: "000000" === mailbox.backup.code("gone@example.com", "delete") ? "111111" : "000000" } });
    press("Delete cloud backup");
    expect((await screen.findByRole("alert")).textContent).toMatch(/^That code is wrong or has expired/);
    expect(mailbox.backup.slot("gone@example.com")).toBeTruthy();
    fireEvent.change(field, { target: { value: mailbox.backup.code("gone@example.com", "delete") } });
    press("Delete cloud backup");
    await waitFor(() => expect(mailbox.backup.slot("gone@example.com")).toBeFalsy(), { timeout: 10_000 });
    await waitFor(() => expect(win().querySelector("[data-cloud-welcome]")).not.toBeNull());
    expect(useTerminalStore.getState().savedHosts).toHaveLength(1);
  });
});

describe("signing in to sync with the backup account", { timeout: 90_000 }, () => {
  const SYNC_TOO = "Sync is on too: on another computer choose Sign in to restore and sync, and it stays the same as this one.";
  // The link's work started by a step goes on after what the step shows: the next computer starts after it.
  const settled = () =>
    waitFor(
      () => {
        expect(useAccountLink.getState().busy || useDeviceSync.getState().busy || useDeviceSync.getState().syncing || useCloudBackup.getState().busy).toBe(false);
      },
      { timeout: 10_000 },
    );
  const accountMembers = () => Object.values(currentSpace()!.space.roster.members).filter((m) => typeof m.account === "number" && !m.revokedAt);
  // Linked, with the space held here listing the one sign-in key.
  const linked = () =>
    waitFor(
      () => {
        expect(useAccountLink.getState().state).toBe("linked");
        expect(accountMembers().map((m) => m.account)).toEqual([1]);
      },
      { timeout: 10_000 },
    );

  it("keeps the computers in sync when set up with it: sync starts with a sign-in key for the account", async () => {
    await setUp("together@example.com", { keepInSync: true });
    await screen.findByText(new RegExp(SYNC_TOO.replace(/[.?]/g, "\\$&") + "$"), undefined, { timeout: 10_000 });
    expect(syncsHere()).toBe(true);
    await linked();
    expect(win().querySelector('[data-cloud-section="turn-on-sync"]')).toBeNull();
    expect(screen.getByText(/^Hosts and groups, snippets, chosen settings and the vault, between your devices\./)).toBeTruthy();
    await settled();
  });

  it("turns on sync from the Overview of a computer that only backs up", async () => {
    await setUp("later@example.com");
    expect(syncsHere()).toBe(false);
    expect(screen.getByText("Turn on sync for your computers")).toBeTruthy();
    press("Turn on sync");
    await screen.findByText("Sync is on. On your other computers, choose Sign in to restore and sync.", undefined, { timeout: 10_000 });
    expect(win().querySelector('[data-cloud-section="turn-on-sync"]')).toBeNull();
    await linked();
    await settled();
  });

  it("adds a backup to a computer that only syncs, and the link makes its sign-in key", async () => {
    await pageVault().setupMasterPassword(MASTER);
    useTerminalStore.setState({ settings: { services: { "device-sync": true }, deviceSync: { mailboxUrl: mailbox.url }, cloudBackup: { mailboxUrl: mailbox.url } } } as never);
    await createSyncAccount("Desk");
    openWindow();
    await screen.findByText("Add a backup and sign in with your email");
    press("Set up with your email");
    expect(isServiceOn("cloud-backup")).toBe(true);
    await screen.findByText("Set up with your email");
    expect(screen.queryByRole("switch", { name: /Keep my computers in sync/ })).toBeNull();
    type("Email", "addbackup@example.com");
    press("Send code");
    await screen.findByText("Check your email");
    type("Code", mailbox.backup.code("addbackup@example.com", "setup")!);
    type("Master password", MASTER);
    press("Continue");
    await screen.findByText("Your Emergency Kit", undefined, KDF_WAIT);
    confirmKit();
    // The set-up's own backup comes first, whatever the background tried meanwhile.
    await screen.findByText("Your first backup is on the server.", undefined, { timeout: 10_000 });
    expect(screen.getByText(new RegExp(SYNC_TOO.replace(/[.?]/g, "\\$&") + "$"))).toBeTruthy();
    expect(cloudDialogs.getState().flow).toBeNull();
    await linked();
    await settled();
  });
});

describe("the Emergency Kit panel", () => {
  const KIT = { email: "ada@example.com", secretKey: "Q1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-FFFFF-GGGGG", phrase: Array.from({ length: 24 }, (_, i) => "w" + i).join(" ") };

  function fakeClipboard(failing = false, readBack = true) {
    let held = "";
    const clipboard = {
      writeText: vi.fn(async (t: string) => {
        if (failing) throw new Error("denied");
        held = t;
      }),
      readText: vi.fn(async () => held),
      held: () => held,
      set: (t: string) => (held = t),
    };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    // A tab that may read the clipboard back, so that it can clear it.
    Object.defineProperty(navigator, "permissions", { value: { query: async () => ({ state: readBack ? "granted" : "prompt" }) }, configurable: true });
    return clipboard;
  }

  it("says only Copied where the page cannot clear the clipboard", async () => {
    const clipboard = fakeClipboard(false, false);
    render(<EmergencyKitPanel kit={KIT} />);
    await act(async () => press("Copy"));
    expect(clipboard.held()).toBe(emergencyKitText(KIT, new Date()));
    expect(screen.getByText("Copied.")).toBeTruthy();
    expect(screen.queryByText(/cleared from the clipboard/)).toBeNull();
  });

  it("copies the kit text and empties the clipboard 30 s later only when it still holds it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date(2026, 11, 16, 12));
    for (const replaced of [false, true]) {
      const clipboard = fakeClipboard();
      render(<EmergencyKitPanel kit={KIT} />);
      await act(async () => press("Copy"));
      expect(clipboard.held()).toBe(emergencyKitText(KIT, new Date()));
      expect(screen.getByText("Copied. It is cleared from the clipboard after 30 seconds.")).toBeTruthy();
      if (replaced) clipboard.set("something else");
      await act(async () => vi.advanceTimersByTimeAsync(CLIPBOARD_CLEAR_MS - 1));
      expect(clipboard.held()).not.toBe("");
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(clipboard.held()).toBe(replaced ? "something else" : "");
      cleanup();
    }
  });

  it("says so when the clipboard refuses", async () => {
    fakeClipboard(true);
    render(<EmergencyKitPanel kit={KIT} />);
    press("Copy");
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn’t copy to the clipboard. Save it as a text file instead.");
  });

  it("saves the kit through the core's save dialog, and tells a refusal or a cancel apart", async () => {
    const calls: unknown[] = [];
    const answers: (() => Promise<unknown>)[] = [async () => "/home/ada/Quenvel Emergency Kit.txt", async () => null, async () => Promise.reject("Couldn’t write the file: disk full")];
    (window as { __QUENVEL__?: unknown }).__QUENVEL__ = {
      core: {
        invoke: (command: string, args: unknown) => {
          calls.push([command, args]);
          return answers.shift()!();
        },
      },
    };
    render(<EmergencyKitPanel kit={KIT} />);
    press("Save as a text file");
    await screen.findByText("Saved to /home/ada/Quenvel Emergency Kit.txt. Keep the file somewhere safe; it isn’t encrypted.");
    const [command, args] = calls[0] as [string, { title: string; defaultName: string; contents: string }];
    expect([command, args.title, args.defaultName]).toEqual(["save_text_file", KIT_SAVE_TITLE, KIT_FILE_NAME]);
    expect([KIT_SAVE_TITLE, KIT_FILE_NAME]).toEqual(["Save Emergency Kit", "Quenvel Emergency Kit.txt"]);
    expect(args.contents).toBe(emergencyKitText(KIT, new Date()));
    press("Save as a text file");
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(screen.getByText(/^Saved to /)).toBeTruthy();
    press("Save as a text file");
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn’t write the file: disk full");
  });
});
