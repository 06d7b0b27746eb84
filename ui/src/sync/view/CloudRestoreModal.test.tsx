// Restoring in the window as a user does it on a fresh computer, against the test mailbox with
// the real fetch: the code from the server's code sink, the backup opened with the master password
// and Secret Key or with the recovery phrase, and what it adds or replaces here.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { dialogs } from "../../shell/store/dialogs";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { pageVault, replacePageVaultForTests } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import {
  cloudBackupOptions,
  finishSetup,
  loadSecrets,
  newSecretKey,
  refreshStatus,
  requestCode,
  setPayloadSync,
  useCloudBackup,
  verifySetup,
} from "../store/cloudBackupService";
import { startAccountLinkBackground, turnOnSync } from "../store/accountService";
import { currentSpace, syncsHere, withSpaceSession } from "../store/deviceSyncService";
import { cloudDialogs } from "../store/cloudWindows";
import { CloudRestoreModal, defaultDeviceName } from "./CloudRestoreModal";

const MASTER = "a master password long enough";
// Deriving a key from the password takes longer on a loaded machine.
const KDF_WAIT = { timeout: 20_000 };
const host = (id: string, name: string) => ({ id, name, host: name + ".example", port: 22, username: "deploy", tags: [] });
let mailbox: Mailbox;
let emailCount = 0;

beforeAll(async () => {
  mailbox = await startMailbox();
  persistence.markHydrated();
  cloudBackupOptions.kdf = { m: 19_456, t: 1, p: 1 };
});
afterAll(() => mailbox.close());

async function computer(hosts: ReturnType<typeof host>[], masterPassword?: string) {
  localStorage.clear();
  const vault = await keyringVaultForTests();
  replacePageVaultForTests(vault);
  if (masterPassword) await vault.setupMasterPassword(masterPassword);
  useTerminalStore.setState({
    savedHosts: hosts,
    snippets: [],
    workspaces: [{ id: "ws-1", name: "Workspace 1", layoutMode: "tabs", tilingLayout: "single", sessionIds: [] }],
    activeWorkspaceId: "ws-1",
    localProjects: [],
    settings: { services: { "cloud-backup": true }, cloudBackup: { mailboxUrl: mailbox.url } },
  } as never);
  useCloudBackup.setState({ confirmation: null, error: null });
  refreshStatus();
  return vault;
}

// Computer A backs up two hosts, one with a saved password; the window then runs on a fresh one.
// `closed`: A's sync tells the backup that signing in to it is switched off; `sync`: A turns on sync
// for its computers after setting up, so the backup carries the space; `sealed`: then A revokes the
// sign-in key of that backup without backing up again.
async function backedUpElsewhere({ closed = false, sync = false, sealed = false } = {}) {
  const email = `restorer${++emailCount}@example.com`;
  const a = await computer([host("h1", "alpha"), host("h2", "beta")], MASTER);
  await a.saveHostCredentials("h1", { password: "hunter2-secret" });
  await requestCode(email, "setup");
  const pending = await verifySetup(email, mailbox.backup.code(email, "setup")!, MASTER);
  if (closed) setPayloadSync(() => ({ closed: true }));
  try {
    await finishSetup(pending);
  } finally {
    setPayloadSync(null);
  }
  if (sync) expect(await turnOnSync("Desk")).toEqual({ result: "created" });
  stopLink();
  if (sealed) expect(await withSpaceSession((s) => s.sealAccountKeys())).toBe(true);
  await computer([host("c1", "charlie")]);
  return { email, secretKey: pending.secrets.secretKey!, phrase: pending.phrase };
}

// The account link runs while both services are on; each computer here starts without it.
const stopLink = () => startAccountLinkBackground()();

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  stopLink();
  vi.restoreAllMocks();
  act(() => cloudDialogs.getState().hide("cloudRestore"));
});

const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const alert = async () => (await screen.findByRole("alert", undefined, KDF_WAIT)).textContent;

async function toUnlock(email: string) {
  render(<CloudRestoreModal />);
  act(() => cloudDialogs.getState().show("cloudRestore"));
  await screen.findByText("Sign in to restore and sync");
  expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
  type("Email", email);
  press("Send code");
  await screen.findByLabelText("Code");
  expect(screen.getByText(`If there is a backup for ${email}, a 6-digit code was sent to it. Check the spam folder too`)).toBeTruthy();
  const code = mailbox.backup.code(email, "restore")!;
  // Typed with a space between its halves.
  type("Code", code.slice(0, 3) + " " + code.slice(3));
  press("Continue");
  await screen.findByText("Open with");
  expect(screen.getAllByRole("radio", { name: / latest · \d+ KB$/ })).toHaveLength(1);
}

describe("restoring in the window", { timeout: 90_000 }, () => {
  it("opens with the master password and Secret Key after refusing wrong ones, and adds what is missing", async () => {
    const { email, secretKey } = await backedUpElsewhere();
    const before = JSON.stringify(pageVault().exportFullContents());
    await toUnlock(email);
    const keyField = screen.getByLabelText("Secret Key") as HTMLInputElement;
    expect(keyField.placeholder).toBe(secretKey.slice(0, 8) + "-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX");
    type("Master password", MASTER);

    // A key of another kit is named as such when the field is left; nothing is asked of the server.
    const other = newSecretKey().text;
    type("Secret Key", other);
    fireEvent.blur(keyField);
    await screen.findByText(`This Secret Key starts with ${other.slice(0, 8)}, but this backup’s starts with ${secretKey.slice(0, 8)}. It is from another Emergency Kit.`);

    // The right key with a wrong password: the server's data stays shut and nothing here changes.
    type("Master password", "not the password at all");
    type("Secret Key", secretKey);
    press("Open backup");
    expect(await alert()).toBe("The master password or Secret Key is wrong.");
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["c1"]);
    expect(JSON.stringify(pageVault().exportFullContents())).toBe(before);

    // Lower case with spaces is rewritten in its own form when left.
    type("Master password", MASTER);
    type("Secret Key", secretKey.toLowerCase().replace(/-/g, " "));
    fireEvent.blur(keyField);
    expect(keyField.value).toBe(secretKey);
    press("Open backup");
    await screen.findByText(/^Backup from /, undefined, KDF_WAIT);
    expect([...document.querySelectorAll("[data-restore-summary] li")].map((li) => li.textContent)).toEqual([
      "2 hosts and 0 snippets",
      "1 workspace, 0 local projects, settings",
      "Vault: 1 host credential, 0 keys and passwords, 0 API keys, cloud backup keys",
    ]);
    expect(document.querySelector("[data-restore-plan]")!.textContent).toBe("Adds 2 hosts, 0 snippets, 1 key or password and 0 API keys.");
    expect(screen.getByText("This computer’s vault gets the same master password, so the restored passwords and keys stay encrypted.")).toBeTruthy();
    expect((screen.getByLabelText(/Keep this computer signed in/) as HTMLInputElement).checked).toBe(true);
    // Backed up without sync: staying signed in keeps the backup, and sync is for later.
    expect(screen.getByText("It keeps backing up to your account. Turn off to only copy the data once")).toBeTruthy();
    expect(screen.getByText("Sync isn’t on for this account yet. After signing in, turn it on in Cloud sync and backup to keep your computers the same.")).toBeTruthy();
    expect(screen.queryByLabelText("Name of this computer")).toBeNull();

    press("Add missing");
    await screen.findByText("This computer now backs up to your account.");
    expect(screen.getByText("Added 2 hosts, 0 snippets, 1 key or password and 0 API keys.")).toBeTruthy();
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["c1", "h1", "h2"]);
    expect(pageVault().getHostCredentials("h1")).toEqual({ password: "hunter2-secret" });
    expect(loadSecrets()?.email).toBe(email);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Back" })).toBeNull());
    press("Done");
    expect(cloudDialogs.getState().restoreOpen).toBe(false);
  });

  it("opens with the recovery phrase alone, replaces after confirming and copies only once", async () => {
    const { email, phrase } = await backedUpElsewhere();
    await toUnlock(email);
    fireEvent.click(screen.getByRole("radio", { name: "Recovery phrase" }));
    const words = phrase.split(" ");
    type("Recovery phrase", words.slice(0, 23).join(" "));
    fireEvent.blur(screen.getByLabelText("Recovery phrase"));
    expect(screen.getByText("The recovery phrase has 24 words (this has 23).")).toBeTruthy();
    // Numbered and punctuated, as copied out of the kit.
    type("Recovery phrase", words.map((w, i) => `${i + 1}. ${w},`).join(" "));
    press("Open backup");
    await screen.findByText(/^Backup from /, undefined, KDF_WAIT);

    fireEvent.click(screen.getByRole("radio", { name: "Replace" }));
    expect(document.querySelector("[data-restore-plan]")!.textContent).toBe("2 hosts after restoring; 1 host only on this computer will be removed.");
    fireEvent.click(screen.getByLabelText(/Keep this computer signed in/));
    // Opened without a password, so this computer's vault needs one of its own.
    const action = screen.getByRole("button", { name: "Replace" }) as HTMLButtonElement;
    expect(action.disabled).toBe(true);
    type("Master password", "a new password for here");
    type("Repeat password", "a new password for here");
    const confirm = vi.spyOn(dialogs, "confirm").mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    fireEvent.click(action);
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(action.disabled).toBe(false));
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["c1"]);
    fireEvent.click(action);
    await screen.findByText("Restored the backup: 2 hosts and 0 snippets.");
    expect(confirm.mock.calls[1][0]).toMatchObject({ title: "Replace with the backup?", confirmText: "Replace" });
    expect(screen.queryByText("This computer now backs up to your account.")).toBeNull();
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["h1", "h2"]);
    expect(pageVault().getVaultState().mode).toBe("encrypted");
    expect(loadSecrets()).toBeNull();
    expect(useTerminalStore.getState().settings.services).toMatchObject({ "cloud-backup": false });
  });

  it("tells that signing in to sync is switched off for the account, and restores and backs up without joining", async () => {
    const { email, secretKey } = await backedUpElsewhere({ closed: true });
    await toUnlock(email);
    type("Master password", MASTER);
    type("Secret Key", secretKey);
    press("Open backup");
    await screen.findByText(/^Backup from /, undefined, KDF_WAIT);
    const note = () => document.querySelector('[data-restore-sync-note="closed"]')?.textContent;
    const CLOSED = "Your other devices sync, but signing in to that with your email is switched off until the account keys are replaced on a computer that syncs. This computer is restored";
    expect(note()).toBe(CLOSED + " and backs up; to sync it today, pair it with a code (Add a device on a device that syncs).");
    expect(document.querySelector('[data-restore-sync-note="none"]')).toBeNull();
    expect(screen.getByText("It keeps backing up to your account. Turn off to only copy the data once")).toBeTruthy();
    expect(screen.queryByLabelText("Name of this computer")).toBeNull();
    const keep = screen.getByLabelText(/Keep this computer signed in/);
    fireEvent.click(keep);
    expect(note()).toBe(CLOSED + "; to sync it today, pair it with a code (Add a device on a device that syncs).");
    fireEvent.click(keep);
    // Nothing to join: the action only restores.
    expect(screen.queryByRole("button", { name: /and sign in$/ })).toBeNull();
    press("Add missing");
    await screen.findByText("This computer now backs up to your account.");
    expect([...document.querySelectorAll("[data-restore-result]")].map((p) => p.textContent)).toEqual([
      "Added 2 hosts, 0 snippets, 1 key or password and 0 API keys.",
      "This computer now backs up to your account.",
    ]);
    expect(syncsHere()).toBe(false);
  });

  it("signs this computer in to sync with the account: its name, the join, and backing up", async () => {
    const { email, secretKey } = await backedUpElsewhere({ sync: true });
    await toUnlock(email);
    type("Master password", MASTER);
    type("Secret Key", secretKey);
    press("Open backup");
    await screen.findByText(/^Backup from /, undefined, KDF_WAIT);
    expect(screen.getByText("It joins your other devices as a new device and stays in sync with them, and backs up to your account. Turn off to only copy the data once")).toBeTruthy();
    expect(document.querySelector("[data-restore-sync-note]")).toBeNull();
    const name = screen.getByLabelText("Name of this computer") as HTMLInputElement;
    expect(name.value).toBe(defaultDeviceName());
    type("Name of this computer", "Workbench");
    // Turned off, it only copies the data once; the action tells which.
    fireEvent.click(screen.getByLabelText(/Keep this computer signed in/));
    expect(screen.queryByLabelText("Name of this computer")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "Replace" }));
    expect(screen.getByRole("button", { name: "Replace" }).className).toContain("text-danger");
    fireEvent.click(screen.getByLabelText(/Keep this computer signed in/));
    expect(screen.getByRole("button", { name: "Replace and sign in" }).className).toContain("text-danger");
    fireEvent.click(screen.getByRole("radio", { name: "Add missing" }));
    expect((screen.getByLabelText("Name of this computer") as HTMLInputElement).value).toBe("Workbench");
    press("Add missing and sign in");
    await screen.findByText("This computer is signed in: it syncs with your other device and backs up to your account.", undefined, { timeout: 10_000 });
    expect([...document.querySelectorAll("[data-restore-result]")].map((p) => p.textContent)).toEqual([
      "Added 2 hosts, 0 snippets, 1 key or password and 0 API keys.",
      "This computer is signed in: it syncs with your other device and backs up to your account.",
    ]);
    expect(syncsHere()).toBe(true);
    const members = Object.values(currentSpace()!.space.roster.members).filter((m) => typeof m.account !== "number" && !m.revokedAt);
    expect(members.map((m) => [m.name, !!m.signedIn]).sort()).toEqual([
      ["Desk", true],
      ["Workbench", true],
    ]);
    expect(loadSecrets()?.email).toBe(email);
  });

  it("restores and backs up when the backup's sign-in key no longer opens sync, and tells to pair instead", async () => {
    const { email, secretKey } = await backedUpElsewhere({ sync: true, sealed: true });
    await toUnlock(email);
    type("Master password", MASTER);
    type("Secret Key", secretKey);
    press("Open backup");
    await screen.findByText(/^Backup from /, undefined, KDF_WAIT);
    press("Add missing and sign in");
    const warning = await screen.findByText(
      "This computer could not join sync automatically. On a device that syncs, choose Add a device and pair this computer with the code.",
      undefined,
      { timeout: 10_000 },
    );
    expect(warning.getAttribute("data-restore-result")).toBe("warning");
    expect([...document.querySelectorAll("[data-restore-result]")].map((p) => p.textContent).slice(0, 2)).toEqual([
      "Added 2 hosts, 0 snippets, 1 key or password and 0 API keys.",
      "This computer now backs up to your account.",
    ]);
    // Nothing of sync was taken on: the data is restored, the backup kept.
    expect(syncsHere()).toBe(false);
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["c1", "h1", "h2"]);
    expect(loadSecrets()?.email).toBe(email);
  });

  it("goes back a step and starts again at the e-mail when opened anew", async () => {
    const { email } = await backedUpElsewhere();
    await toUnlock(email);
    press("Back");
    await screen.findByLabelText("Code");
    press("Back");
    await screen.findByLabelText("Email");
    press("Cancel");
    act(() => cloudDialogs.getState().show("cloudRestore"));
    expect(((await screen.findByLabelText("Email")) as HTMLInputElement).value).toBe("");
  });
});

describe("the name of this computer", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "Mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "Windows PC"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36", "Linux PC"],
    ["SomethingElse/1.0", "This computer"],
  ])("%s gives %s", (agent, name) => expect(defaultDeviceName(agent)).toBe(name));
});

describe("the mailbox address when the build names none", () => {
  it("is shown and needed, and only an address that is not one is refused", async () => {
    await computer([]);
    useTerminalStore.setState({ settings: { services: { "cloud-backup": true } } } as never);
    render(<CloudRestoreModal />);
    act(() => cloudDialogs.getState().show("cloudRestore"));
    await screen.findByText("Sign in to restore and sync");
    expect(screen.queryByRole("button", { name: "Backup server" })).toBeNull();
    expect(screen.getByText(/Quenvel needs the address of a mailbox you run/)).toBeTruthy();
    const send = () => screen.getByRole("button", { name: "Send code" }) as HTMLButtonElement;
    type("Email", "me@example.org");
    expect(send().disabled).toBe(true);
    expect(screen.queryByText("Enter a valid mailbox address.")).toBeNull();
    type("Mailbox address", "me@example.org");
    expect(screen.getByText("Enter a valid mailbox address.")).toBeTruthy();
    type("Mailbox address", mailbox.url);
    expect(screen.queryByText("Enter a valid mailbox address.")).toBeNull();
    expect(send().disabled).toBe(false);
  });
});
