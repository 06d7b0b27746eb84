// The Teams window's states before any team exists, and the two ways to it: "More" › "Teams"
// while the service is on, and the card on the "Vault and sync" settings page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { replacePageVaultForTests } from "../../vault/store/pageVault";
import { keyringVaultForTests } from "../../vault/store/vaultForTests";
import { vaultSettingsSections } from "../../vault/view/VaultSettings";
import { TitleBar } from "../../shell/view/titlebar/TitleBar";
import { cloudDialogs } from "../store/cloudWindows";
import { TeamsModal } from "./TeamsModal";

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  replacePageVaultForTests(await keyringVaultForTests());
  useTerminalStore.setState({ settings: { services: { teams: true } }, workspaces: [], sessions: {} });
  cloudDialogs.setState({ teamsOpen: false, open: false });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const openWindow = () => act(() => cloudDialogs.getState().show("teams"));

describe("the Teams window", () => {
  it("asks for the mailbox while none is known, then offers the first team", async () => {
    render(<TeamsModal />);
    openWindow();
    expect(screen.getByRole("dialog", { name: "Teams" })).toBeTruthy();
    expect(screen.getByText("Shared hosts, snippets and team credentials, end-to-end encrypted")).toBeTruthy();
    expect(screen.getByText("Teams use the same mailbox as sync between devices.")).toBeTruthy();
    expect(screen.getByLabelText("Mailbox address")).toBeTruthy();

    act(() => useTerminalStore.getState().updateSettings({ deviceSync: { mailboxUrl: "https://mailbox.example/" } } as never));
    cleanup();
    render(<TeamsModal />);
    openWindow();
    expect(screen.getByText("No teams yet")).toBeTruthy();
    expect(screen.getByText("Create a team and invite people with a code, or join a team you were invited to.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New team" }));
    expect(screen.getByText("What your teammates see")).toBeTruthy();
    expect((screen.getByLabelText("Your name") as HTMLInputElement).placeholder).toBe("Alex");
    expect((screen.getByLabelText("Team name") as HTMLInputElement).placeholder).toBe("Platform team");
    expect(screen.getByRole("button", { name: "Create team" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Join team" }));
    expect((screen.getByLabelText("Invite code") as HTMLInputElement).placeholder).toBe("1EI1H-I1K7O-P8O2M");
    expect(screen.getByText("Ask a team owner to invite you, then type the code or paste the link")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByLabelText("Invite code")).toBeNull();
  });

  it("shows the locked state while the vault is locked", async () => {
    const v = await keyringVaultForTests();
    await v.setupMasterPassword("a long master password 1");
    v.lockVault();
    replacePageVaultForTests(v);
    render(<TeamsModal />);
    openWindow();
    expect(screen.getByText("Unlock the vault to use teams")).toBeTruthy();
    expect(screen.getByText("Team keys and team credentials are kept in the vault.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    expect(useTerminalStore.getState().isVaultModalOpen).toBe(true);
  });
});

describe("the ways to the Teams window", () => {
  it("More lists Teams only while the service is on", () => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Teams" }));
    expect(cloudDialogs.getState().teamsOpen).toBe(true);
    cleanup();
    act(() => useTerminalStore.getState().updateSettings({ services: { teams: false } }));
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    expect(screen.queryByRole("menuitem", { name: "Teams" })).toBeNull();
  });

  it("the settings card closes the settings before it opens the window", () => {
    const closeSettings = vi.fn(() => expect(cloudDialogs.getState().teamsOpen).toBe(false));
    render(<>{vaultSettingsSections(closeSettings)}</>);
    fireEvent.click(screen.getByRole("button", { name: "Open Teams" }));
    expect(closeSettings).toHaveBeenCalledTimes(1);
    expect(cloudDialogs.getState().teamsOpen).toBe(true);
  });
});
