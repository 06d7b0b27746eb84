import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import { DialogRenderer } from "../../../shell/view/DialogRenderer";
import { useDialogStore } from "../../../shell/store/dialogs";
import { installVault } from "../../../vault/store/vault";
import { MemoryVault } from "../../../vault/store/vaultForTests";
import type { SavedHost } from "../../model/normalise";
import { duplicateOf, HostManager, matchesSearch } from "./HostManager";

const web: SavedHost = { id: "h1", name: "web", host: "web.example", username: "deploy", port: 2222, authType: "password", tags: ["prod"], group: "Ops", favourite: true };
const db: SavedHost = { id: "h2", name: "db", host: "db.example", username: "pg", port: 22, authType: "agent", tags: [] };

beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  installVault(new MemoryVault());
  useDialogStore.setState({ currentDialog: null, dialogQueue: [] });
  useTerminalStore.setState({ savedHosts: [web, db], sessions: {}, settings: {}, isHostManagerOpen: true, editingHostId: null });
  render(
    <>
      <HostManager />
      <DialogRenderer />
    </>,
  );
});
afterEach(() => {
  cleanup();
  installVault(null);
  vi.restoreAllMocks();
});

const row = (name: string) => document.querySelector(`[data-host-row="${name}"] button`) as HTMLElement;
const question = () => useDialogStore.getState().currentDialog;

describe("the host manager", () => {
  it("asks before dropping changes; Keep editing leaves the editor as it was", async () => {
    act(() => void fireEvent.click(row("web")));
    const name = screen.getByLabelText("Name (optional)") as HTMLInputElement;
    act(() => void fireEvent.change(name, { target: { value: "web changed" } }));
    act(() => void fireEvent.doubleClick(row("db")));
    await waitFor(() => expect(question()?.title).toBe("Discard changes?"));
    expect(question()).toMatchObject({ message: "Your changes to this host haven’t been saved.", confirmText: "Discard", cancelText: "Keep editing" });
    act(() => useDialogStore.getState().resolveDialog(false));
    await waitFor(() => expect(question()).toBeNull());
    expect((screen.getByLabelText("Name (optional)") as HTMLInputElement).value).toBe("web changed");
    expect(Object.keys(useTerminalStore.getState().sessions)).toHaveLength(0);
  });

  it("a search that matches inside a collapsed group shows it open", () => {
    const toggle = screen.getByRole("button", { name: /^Ops/ });
    act(() => void fireEvent.click(toggle));
    expect(row("web")).toBeNull();
    act(() => void fireEvent.change(screen.getByLabelText("Search hosts"), { target: { value: "PROD" } }));
    expect(row("web")).not.toBeNull();
    expect(row("db")).toBeNull();
    act(() => void fireEvent.keyDown(screen.getByLabelText("Search hosts"), { key: "Escape" }));
    expect((screen.getByLabelText("Search hosts") as HTMLInputElement).value).toBe("");
    expect(useTerminalStore.getState().isHostManagerOpen).toBe(true);
  });

  it("deleting the chosen host empties the right side", async () => {
    act(() => void fireEvent.click(row("db")));
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Delete host" })));
    await waitFor(() => expect(question()?.message).toBe('"db" (pg@db.example) and its saved credentials will be deleted. This can’t be undone.'));
    await act(async () => useDialogStore.getState().resolveDialog(true));
    await waitFor(() => expect(screen.getByText("Select a host")).toBeTruthy());
    expect(useTerminalStore.getState().savedHosts.map((h) => h.id)).toEqual(["h1"]);
  });
});

describe("duplicates and search", () => {
  it.each([
    ["with credentials", { password: "pw", privateKey: "", privateKeyPassphrase: "pp" }, { password: "pw", privateKeyPassphrase: "pp" }],
    ["without (a locked vault)", null, {}],
  ])("%s", (_n, creds, secrets) => {
    const copy = duplicateOf({ ...web, reconnectIntervalSec: undefined }, creds);
    expect(copy).toEqual({
      name: "web (copy)",
      host: "web.example",
      username: "deploy",
      port: 2222,
      authType: "password",
      tags: ["prod"],
      group: "Ops",
      autoReconnect: true,
      reconnectIntervalSec: 5,
      ...secrets,
    });
  });

  it("a copy's tunnels get ids of their own", () => {
    const tunnels = [{ id: "tun-1", kind: "local", localPort: 8080, remoteHost: "db", remotePort: 5432, autoStart: true }];
    const copy = duplicateOf({ ...web, tunnels }, null);
    expect(copy.tunnels).toEqual([{ ...tunnels[0], id: expect.stringMatching(/^tun-[0-9a-f]{8}$/) }]);
    expect((copy.tunnels as { id: string }[])[0].id).not.toBe("tun-1");
  });

  it.each([
    ["ops", true],
    [" DEPLOY ", true],
    ["prod", true],
    ["example web", false],
  ])("search %j finds web: %s", (q, want) => expect(matchesSearch(web, q)).toBe(want));
});
