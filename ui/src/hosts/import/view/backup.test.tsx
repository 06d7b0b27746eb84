import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { encryptFullBackup, type FullBackup } from "../../../state/model/backupFile";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import { dialogs } from "../../../shell/store/dialogs";
import type { CredentialVault } from "../../../vault/store/credentialVault";
import { replacePageVaultForTests } from "../../../vault/store/pageVault";
import { keyringVaultForTests, memoryKeyring } from "../../../vault/store/vaultForTests";
import { BackUpEverythingDialog } from "./BackUpEverythingDialog";
import { RestoreBackupDialog } from "./RestoreBackupDialog";

// The views with a light key derivation; the file format and the real derivation have their
// own tests (state/model/backupFile.test.ts).
vi.mock("../../../vault/model/kdf", async (real) => {
  const kdf = await real<typeof import("../../../vault/model/kdf")>();
  const { argon2id } = await import("../../../vault/model/argon2");
  const light = async (password: string, salt: Uint8Array) =>
    kdf.importAesKey(await argon2id({ password: new TextEncoder().encode(password.normalize("NFKC")), salt, memoryKiB: 8, passes: 1, lanes: 1 }));
  return { ...kdf, deriveVaultKey: light };
});

const FIXTURE_PASSWORD = "correct horse \ufb01xture";
const PAYLOAD: FullBackup = {
  app: "quenvel",
  version: 1,
  createdAt: "2026-03-04T05:06:07.089Z",
  hosts: [
    { id: "h-web", name: "web", host: "web.example", port: 22, username: "deploy", group: "Prod" },
    { id: "h-db", name: "db", host: "db.example", port: 5022, username: "admin", group: "Prod", sshAdvanced: { jumpHostIds: ["h-web"] } },
  ],
  snippets: [{ id: "snip-logs", title: "Logs", launchCommand: "journalctl -f" }],
  settings: { fontSize: 15 },
  vault: {
    hosts: { "h-web": { password: "web-secret" } },
    apiKeys: { anthropic: "sk-fixture" },
    items: [{ id: "pw-1", kind: "password", name: "Router", password: "router-secret", createdAt: 1, updatedAt: 1 }],
  },
};
let FIXTURE = "";
beforeAll(async () => {
  FIXTURE = await encryptFullBackup(PAYLOAD, FIXTURE_PASSWORD);
});

const keyring = memoryKeyring();

let v: CredentialVault;
beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  v = await keyringVaultForTests(keyring);
  replacePageVaultForTests(v);
  await v.saveHostCredentials("h-web", { password: "mine" });
  useTerminalStore.setState({
    savedHosts: [{ id: "h-web", name: "web", host: "web.example", port: 22, username: "deploy", group: "Prod" }],
    snippets: [{ id: "snip-1", title: "Top", launchCommand: "top" }],
    settings: { fontSize: 12 },
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const field = (name: string) => screen.getByLabelText(name, { selector: "input" });
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: "Save backup" }) as HTMLButtonElement;

describe("Back up everything", () => {
  it("sums up what goes into the file", async () => {
    await v.saveItem({ kind: "password", name: "Router", password: "x" });
    render(<BackUpEverythingDialog onClose={() => {}} />);
    const lines = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(lines).toEqual(["1 host in 1 group", "1 snippet", "Settings", "Vault: 1 host credential, 1 vault item, 0 API keys"]);
  });

  it.each([
    ["12345678901", "12345678901", "Use at least 12 characters", null, false],
    ["1234567890123", "1234567890123", null, null, true],
    ["1234567890\u{1F511}", "1234567890\u{1F511}", null, null, true],
    ["123456789\u{1F511}", "123456789\u{1F511}", "Use at least 12 characters", null, false],
    ["1234567890123", "1234567890124", null, "The passwords don’t match", false],
    ["1234567890123", "", null, null, false],
  ])("%s / %s", (password, repeat, passwordError, repeatError, enabled) => {
    render(<BackUpEverythingDialog onClose={() => {}} />);
    type("Backup password", password);
    type("Repeat password", repeat);
    expect(screen.queryByText("Use at least 12 characters") !== null).toBe(passwordError !== null);
    expect(screen.queryByText("The passwords don’t match") !== null).toBe(repeatError !== null);
    expect(saveButton().disabled).toBe(!enabled);
  });

  it("with the vault locked makes no file and offers to unlock", async () => {
    await v.setupMasterPassword("a master password");
    act(() => v.lockVault());
    render(<BackUpEverythingDialog onClose={() => {}} />);
    screen.getByText("The vault is locked. Unlock it to include its passwords and keys.");
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    expect(useTerminalStore.getState()).toMatchObject({ isVaultModalOpen: true, vaultModalView: "unlock" });
  });
});

async function chooseFixture() {
  fireEvent.click(screen.getByRole("button", { name: "Choose file" }));
  const input = document.querySelector<HTMLInputElement>("input[data-import-picker]")!;
  Object.defineProperty(input, "files", { value: [new File([FIXTURE], "old.quenvel-backup")] });
  fireEvent.change(input);
  await screen.findByText(/^old\.quenvel-backup · made /);
}

describe("Restore a backup", () => {
  it("a wrong password changes nothing; the right one opens, merges, then replaces", async () => {
    vi.spyOn(dialogs, "confirm").mockResolvedValue(true);
    render(<RestoreBackupDialog onClose={() => {}} />);
    await chooseFixture();
    type("Backup password", "not the password");
    fireEvent.click(screen.getByRole("button", { name: "Open backup" }));
    await screen.findByText("The password is wrong, or the backup file is damaged.");

    type("Backup password", FIXTURE_PASSWORD);
    fireEvent.click(screen.getByRole("button", { name: "Open backup" }));
    await screen.findByText("This backup has");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["2 hosts in 1 group", "1 snippet", "Settings", "Vault: 1 host credential, 1 vault item, 1 API key"]);
    screen.getByText("Adds 1 host, 1 snippet, 1 key or password and 1 API key; skips 1 already saved.");

    fireEvent.click(screen.getByRole("button", { name: "Merge" }));
    await screen.findByText("Added 1 host and 1 snippet; 1 host was already here.");
    screen.getByRole("button", { name: "Done" });
    const s = useTerminalStore.getState();
    expect(s.savedHosts.map((h) => h.id)).toEqual(["h-web", "h-db"]);
    expect(s.snippets.map((x) => x.id)).toEqual(["snip-1", "snip-logs"]);
    expect([v.getHostCredentials("h-web"), v.getItem("pw-1")?.password, v.getApiKey("anthropic"), s.settings.fontSize]).toEqual([{ password: "mine" }, "router-secret", "sk-fixture", 12]);

    fireEvent.click(screen.getByRole("radio", { name: "Replace" }));
    screen.getByText("Replaces your hosts, snippets, settings and the vault’s contents with the backup’s.");
    fireEvent.click(screen.getByRole("button", { name: "Replace everything" }));
    await screen.findByText("Restored the backup.");
    expect(dialogs.confirm).toHaveBeenCalledWith(expect.objectContaining({ title: "Replace everything?", confirmText: "Replace" }));
    const after = useTerminalStore.getState();
    expect(after.snippets.map((x) => x.id)).toEqual(["snip-logs"]);
    expect([v.getHostCredentials("h-web"), after.settings.fontSize]).toEqual([{ password: "web-secret" }, 15]);
  });

  it("a file that is not a backup is named for what it is, and a backup with a vault waits for the vault", async () => {
    render(<RestoreBackupDialog onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Choose file" }));
    const input = document.querySelector<HTMLInputElement>("input[data-import-picker]")!;
    Object.defineProperty(input, "files", { value: [new File(['{"format":"quenvel-hosts"}'], "hosts.json")] });
    fireEvent.change(input);
    await screen.findByText("This isn't a Quenvel backup file.");

    await v.setupMasterPassword("a master password");
    act(() => v.lockVault());
    await chooseFixture();
    type("Backup password", FIXTURE_PASSWORD);
    fireEvent.click(screen.getByRole("button", { name: "Open backup" }));
    await screen.findByText("The vault is locked. Unlock it to restore the backup’s passwords and keys.");
    expect(document.querySelector("[data-merge-preview]")).toBeNull();
    expect((screen.getByRole("button", { name: "Merge" }) as HTMLButtonElement).disabled).toBe(true);
    expect(useTerminalStore.getState().savedHosts).toHaveLength(1);
  });
});
