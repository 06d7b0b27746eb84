// Setting up cloud backup as a user does it, against the test mailbox with the real fetch: the
// master password first, the code from the server's code sink, the kit and its two-word check.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { replacePageVaultForTests } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import { cloudBackupOptions, loadPendingSetup, loadSecrets, refreshStatus, useCloudBackup } from "../store/cloudBackupService";
import { BackupSection, BackupSetupFlow } from "./BackupSetupFlow";

const MASTER = "a master password long enough";
let mailbox: Mailbox;

beforeAll(async () => {
  mailbox = await startMailbox();
  persistence.markHydrated();
  cloudBackupOptions.kdf = { m: 19_456, t: 1, p: 1 };
});
afterAll(() => mailbox.close());

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  replacePageVaultForTests(await keyringVaultForTests());
  useTerminalStore.setState({
    savedHosts: [{ id: "h1", name: "web", host: "web.example", port: 22, username: "deploy" }],
    snippets: [],
    workspaces: [],
    localProjects: [],
    settings: { services: { "cloud-backup": true }, cloudBackup: { mailboxUrl: mailbox.url } },
  } as never);
  useCloudBackup.setState({ confirmation: null, error: null });
  refreshStatus();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

async function throughTheCode(email: string) {
  render(<BackupSection />);
  type("Master password", MASTER);
  type("Repeat password", MASTER);
  press("Set master password");
  await screen.findByText("Set up with your email");
  type("Email", email);
  press("Send code");
  await screen.findByText("Check your email");
  expect(screen.getByText(`We sent a code to ${email}. It is valid for 10 minutes. Check the spam folder too.`)).toBeTruthy();
  const code = mailbox.backup.code(email, "setup")!;
  // Typed with a space between its halves; the master password from the first step is kept.
  type("Code", code.slice(0, 3) + " " + code.slice(3));
  expect((screen.getByLabelText("Master password") as HTMLInputElement).value).toBe(MASTER);
  press("Continue");
  await screen.findByText("Your Emergency Kit");
}

describe("keeping the computers in sync", () => {
  it.each([
    ["left on", false, true],
    ["turned off", true, false],
  ])("the choice %s is kept with the new keys", async (_, turnOff, kept) => {
    render(<BackupSetupFlow welcome />);
    type("Master password", MASTER);
    type("Repeat password", MASTER);
    press("Set master password");
    await screen.findByText("Set up with your email");
    const keep = screen.getByRole("switch", { name: /^Keep my computers in sync/ });
    expect(screen.getByText("Hosts, snippets, settings and the vault stay the same on every computer you sign in on with this email")).toBeTruthy();
    if (turnOff) fireEvent.click(keep);
    type("Email", `keep-${kept}@example.com`);
    press("Send code");
    await screen.findByText("Check your email");
    type("Code", mailbox.backup.code(`keep-${kept}@example.com`, "setup")!);
    press("Continue");
    await screen.findByText("Your Emergency Kit", undefined, { timeout: 20_000 });
    expect(loadPendingSetup()?.keepInSync).toBe(kept);
  });

  it("is offered only in the welcome", async () => {
    render(<BackupSection />);
    type("Master password", MASTER);
    type("Repeat password", MASTER);
    press("Set master password");
    await screen.findByText("Set up with your email");
    expect(screen.queryByRole("switch", { name: /Keep my computers in sync/ })).toBeNull();
  });
});

describe("setting up in the window", () => {
  it("goes from the master password to the kit check and confirms the first backup", async () => {
    await throughTheCode("ada@example.com");
    const words = [...document.querySelectorAll("[data-kit-phrase] li")].map((li) => li.textContent!.replace(/^\d+\. /, ""));
    expect(words).toHaveLength(24);
    expect(document.querySelector("[data-kit-secret-key]")!.textContent).toMatch(/^Q1-/);
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("I’ve saved my Emergency Kit"));
    press("Continue");
    const fields = screen.getAllByLabelText(/^Word \d+$/);
    const positions = fields.map((f) => Number(document.querySelector(`label[for="${f.id}"]`)!.textContent!.slice(5)));
    fireEvent.change(fields[0], { target: { value: words[positions[0] - 1] } });
    fireEvent.change(fields[1], { target: { value: "wrong" } });
    expect(screen.getByText("That doesn’t match. Check the numbers of the words.")).toBeTruthy();
    fireEvent.change(fields[1], { target: { value: ` ${words[positions[1] - 1].toUpperCase()} ` } });
    press("Finish and back up");
    await screen.findByText("Your first backup is on the server.");
    expect(screen.getByText(/^Quenvel uploaded it and then asked the server for it again: version 1, \d+ KB, stored at .+ for ada@example\.com\./)).toBeTruthy();
    expect(loadSecrets()?.email).toBe("ada@example.com");
  });

  it("resumes a set-up left at the kit, and starts again on request", async () => {
    await throughTheCode("grace@example.com");
    cleanup();
    render(<BackupSection />);
    await screen.findByText("Your new Emergency Kit");
    expect(screen.getByText(/^This wasn’t finished last time\./)).toBeTruthy();
    press("Start again with a new code");
    await screen.findByText("Set up with your email");
    expect(useCloudBackup.getState().setupUnfinished).toBe(false);
  });

  it("shows the server's refusal of a wrong code", async () => {
    render(<BackupSection />);
    type("Master password", MASTER);
    type("Repeat password", MASTER);
    press("Set master password");
    await screen.findByText("Set up with your email");
    type("Email", "alan@example.com");
    press("Send code");
    await screen.findByText("Check your email");
    const code = mailbox.backup.code("alan@example.com", "setup")!;
    type("Code", code === "123456" ? "654321" : "123456");
    press("Continue");
    expect((await screen.findByRole("alert")).textContent).toBe("That code is wrong or has expired (4 tries left).");
  });
});
