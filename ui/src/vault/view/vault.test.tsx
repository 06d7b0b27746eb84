import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { CredentialVault, type DeviceKeyring } from "../store/credentialVault";
import { replacePageVaultForTests } from "../store/pageVault";
import { lightDerive } from "../store/vaultForTests";
import { toBase64 } from "../model/cipher";
import { VaultWindow } from "./VaultWindow";
import { VaultDialog } from "./VaultDialog";
import { MasterPasswordSection, SetupForm } from "./MasterPasswordSection";
import { cloudDialogs } from "../../sync/store/cloudWindows";
import { dialogs } from "../../shell/store/dialogs";
import { noticeShown, waitingTitle, VaultWaitNotice } from "../../shell/view/VaultWaitNotice";

const keys = new Map<string, string>();
const keyring: DeviceKeyring = {
  get: async (id, create) => {
    if (create && !keys.has(id)) keys.set(id, toBase64(new Uint8Array(32).fill(7)));
    return keys.get(id) ?? null;
  },
  remove: async (id) => void keys.delete(id),
};

let v: CredentialVault;
beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  v = new CredentialVault({ storage: localStorage, keyring, newKeySettings: { name: "argon2id", m: 19_456, t: 2, p: 1 }, deriveKey: lightDerive });
  await v.ready;
  replacePageVaultForTests(v);
  useTerminalStore.setState({ savedHosts: [{ id: "h1", name: "web", host: "web.example", username: "deploy", port: 2222 }], sessions: {} });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const win = () => render(<VaultWindow open onClose={() => {}} startWith="items" />);

describe("vault window", () => {
  it("counts items, host credentials and API keys; the search ignores case", async () => {
    await v.saveItem({ kind: "password", name: "Database", username: "prod-admin", password: "x" });
    await v.saveItem({ kind: "ssh_key", name: "Deploy key", privateKey: "-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----" });
    await v.saveHostCredentials("h1", { password: "p" });
    await v.setApiKey("openai", "sk-1");
    win();
    screen.getByText("Keyring · 4 items");
    screen.getByText("deploy@web.example:2222");
    screen.getByText("OpenAI");
    fireEvent.change(screen.getByRole("textbox", { name: "Search vault" }), { target: { value: "PROD" } });
    expect(screen.queryByText("Deploy key")).toBeNull();
    screen.getByText("Database");
    fireEvent.change(screen.getByRole("textbox", { name: "Search vault" }), { target: { value: "nothing-here" } });
    screen.getByText("Nothing matches “nothing-here”");
  });

  it("refuses a public key pasted as the private key, and a key file over 65,536 bytes", async () => {
    win();
    fireEvent.click(screen.getByRole("button", { name: "Add SSH key" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Private key" }), { target: { value: "ssh-ed25519 AAAAC3Nza me@host" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Add SSH key" }).at(-1)!);
    await screen.findByText("This is a public key. Use the private key (the file without .pub)");
    expect(v.listItems()).toEqual([]);
    const big = new File(["x".repeat(70_000)], "huge_key");
    fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [big] } });
    await screen.findByText("“huge_key” is too large to be an SSH key.");
  });
});

describe("master-password section", () => {
  it("leads a new computer to the cloud restore window", () => {
    render(<MasterPasswordSection />);
    screen.getByText("New computer? Sign in with your email to get your hosts, settings and vault back and keep them in sync.");
    fireEvent.click(screen.getByRole("button", { name: "Sign in to restore and sync" }));
    expect(cloudDialogs.getState().restoreOpen).toBe(true);
    cloudDialogs.getState().hide("cloudRestore");
  });
});

describe("vault window, leaving", () => {
  it("closes without asking once the new item is saved", async () => {
    const onClose = vi.fn();
    const confirm = vi.spyOn(dialogs, "confirm");
    render(<VaultWindow open onClose={onClose} startWith="items" />);
    fireEvent.click(screen.getByRole("button", { name: "Add password" }));
    fireEvent.change(screen.getByLabelText("Name", { exact: true }), { target: { value: "ops login" } });
    fireEvent.change(screen.getByLabelText("Password", { exact: true }), { target: { value: "s3cret" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Add password" }).at(-1)!);
    await screen.findByRole("button", { name: /ops login/ });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(confirm).not.toHaveBeenCalled();
  });
});

describe("master-password forms and the unlock dialog", () => {
  it("checks a new password before the vault is asked", async () => {
    const setup = vi.spyOn(v, "setupMasterPassword");
    render(<SetupForm onDone={() => {}} />);
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "elevenchars" } });
    fireEvent.change(screen.getByLabelText("Confirm password"), { target: { value: "elevenchars" } });
    fireEvent.click(screen.getByRole("button", { name: "Set master password" }));
    await screen.findByText("Use at least 12 characters.");
    expect(setup).not.toHaveBeenCalled();
    screen.getByText("Weak");
  });

  it("a wrong password keeps the dialog; erasing needs the box ticked", async () => {
    await v.setupMasterPassword("the right password");
    v.lockVault();
    const success = vi.fn();
    render(<VaultDialog isOpen onClose={() => {}} onSuccess={success} />);
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "wrong one" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    await screen.findByText("Incorrect master password.", undefined, { timeout: 20_000 });
    expect(success).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    const erase = screen.getByRole("button", { name: "Erase vault" });
    expect((erase as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox"));
    expect((erase as HTMLButtonElement).disabled).toBe(false);
  }, 30_000);
});

describe("vault-wait notice", () => {
  it.each([
    [0, null, false],
    [1, null, true],
    [3, 3, false],
    [2, 3, false],
    [4, 3, true],
  ])("%i waiting, put off at %s: shown %s", (waiting, putOff, shown) => expect(noticeShown(waiting, putOff)).toBe(shown));

  it("names the count, and after Later shows again only when more sessions wait", () => {
    expect([waitingTitle(1), waitingTitle(2)]).toEqual(["1 reopened session is waiting for the vault", "2 reopened sessions are waiting for the vault"]);
    const waiting = (ids: string[]) =>
      act(() => useTerminalStore.setState({ sessions: Object.fromEntries(ids.map((id) => [id, { id, status: "disconnected", waitingForVault: true } as never])) }));
    waiting(["a", "b"]);
    render(<VaultWaitNotice />);
    screen.getByText("2 reopened sessions are waiting for the vault");
    fireEvent.click(screen.getAllByRole("button", { name: "Later" })[1]);
    expect(screen.queryByRole("status")).toBeNull();
    waiting(["a"]);
    expect(screen.queryByRole("status")).toBeNull();
    waiting(["a", "b", "c"]);
    screen.getByText("3 reopened sessions are waiting for the vault");
    fireEvent.click(screen.getByRole("button", { name: "Unlock to reconnect" }));
    expect([useTerminalStore.getState().isVaultModalOpen, useTerminalStore.getState().vaultModalView]).toEqual([true, "unlock"]);
  });
});
