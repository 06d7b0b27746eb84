import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import { MemoryVault } from "../../../vault/store/vaultForTests";
import { installVault } from "../../../vault/store/vault";
import type { SavedHost } from "../../model/normalise";
import { HostEditor } from "./HostEditor";

const web: SavedHost = { id: "h1", name: "web", host: "web.example", username: "deploy", port: 22, authType: "password", tags: [] };
let v: MemoryVault;
const saved = vi.fn();

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  v = new MemoryVault();
  installVault(v);
  saved.mockReset();
  useTerminalStore.setState({ savedHosts: [web], sessions: {}, settings: {} });
});
afterEach(() => {
  cleanup();
  installVault(null);
  vi.restoreAllMocks();
});

const open = (host?: SavedHost) =>
  render(<HostEditor host={host} groupNames={[]} onCancel={() => {}} onSaved={saved} onDirtyChange={() => {}} />);
// The method's radio shares its name with the Password field.
const field = (label: string) =>
  screen.getAllByLabelText(label).find((e) => (e as HTMLInputElement).type !== "radio") as HTMLInputElement;
const type = (label: string, value: string) => act(() => void fireEvent.change(field(label), { target: { value } }));
const submit = (name: string) => act(() => void fireEvent.click(screen.getByRole("button", { name })));

describe("the host editor", () => {
  it("focuses the first failing field and stores nothing", async () => {
    open();
    type("Hostname", "10.0.0.5");
    type("Port", "65536");
    submit("Add host");
    expect(screen.getByText("Use 1–65535")).toBeTruthy();
    expect(document.activeElement).toBe(field("Port"));
    type("Hostname", "");
    submit("Add host");
    expect(screen.getByText("Enter a hostname or IP address")).toBeTruthy();
    expect(document.activeElement).toBe(field("Hostname"));
    expect(useTerminalStore.getState().savedHosts).toHaveLength(1);
  });

  it("a locked vault hides the credentials and a rename keeps the saved password", async () => {
    v.hosts.set("h1", { password: "secret" });
    v.setLocked(true);
    open(web);
    expect(field("Password").disabled).toBe(true);
    expect(field("Password").placeholder).toBe("Hidden while the vault is locked");
    type("Name (optional)", "web 2");
    submit("Save");
    await waitFor(() => expect(saved).toHaveBeenCalledWith("h1"));
    expect(useTerminalStore.getState().savedHosts[0].name).toBe("web 2");
    v.setLocked(false);
    expect(v.hosts.get("h1")).toEqual({ password: "secret" });
  });

  it("emptying the saved password removes it, with the warning", async () => {
    v.hosts.set("h1", { password: "secret" });
    open(web);
    await waitFor(() => expect(field("Password").value).toBe("secret"));
    type("Password", "");
    expect(screen.getByText("The saved password will be removed")).toBeTruthy();
    submit("Save");
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(v.hosts.get("h1")?.password ?? "").toBe("");
  });
});

describe("the host editor's logging choice", () => {
  const logging = (hostIds: string[]) => ({ services: { "session-logging": true }, sessionLogging: { autoLog: "selected", folder: "/l", hostIds } });
  const hostIds = () => (useTerminalStore.getState().settings.sessionLogging as { hostIds: string[] }).hostIds;
  const advanced = () => act(() => void fireEvent.click(screen.getByRole("button", { name: "Advanced" })));
  const logSwitch = () => screen.getByRole("switch", { name: "Save session logs" });

  it("adds and removes the host from the automatically logged ones, keeping the rest", async () => {
    useTerminalStore.setState({ settings: logging(["other"]) });
    const dirty = vi.fn();
    const first = render(<HostEditor host={web} groupNames={[]} onCancel={() => {}} onSaved={saved} onDirtyChange={dirty} />);
    advanced();
    expect(logSwitch().getAttribute("aria-checked")).toBe("false");
    act(() => void fireEvent.click(logSwitch()));
    expect(dirty).toHaveBeenLastCalledWith(true);
    submit("Save");
    await waitFor(() => expect(saved).toHaveBeenCalledWith("h1"));
    expect(hostIds()).toEqual(["other", "h1"]);
    expect(useTerminalStore.getState().settings.sessionLogging).toMatchObject({ autoLog: "selected", folder: "/l" });
    first.unmount();

    saved.mockReset();
    open(web);
    advanced();
    expect(logSwitch().getAttribute("aria-checked")).toBe("true");
    act(() => void fireEvent.click(logSwitch()));
    submit("Save");
    await waitFor(() => expect(saved).toHaveBeenCalledWith("h1"));
    expect(hostIds()).toEqual(["other"]);
  });

  it("a new host is listed under its new id; the choice is hidden while the service is off", async () => {
    useTerminalStore.setState({ settings: logging([]) });
    open();
    type("Hostname", "10.0.0.7");
    advanced();
    act(() => void fireEvent.click(logSwitch()));
    submit("Add host");
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(hostIds()).toEqual([saved.mock.calls[0][0]]);
    cleanup();
    useTerminalStore.setState({ settings: { sessionLogging: { hostIds: [] } } });
    open(web);
    advanced();
    expect(screen.queryByRole("switch", { name: "Save session logs" })).toBeNull();
  });
});

describe("the host editor's persistent shell switch", () => {
  it.each<[string, boolean, boolean | undefined, string]>([
    ["follows Use for all hosts when on", true, undefined, "true"],
    ["follows Use for all hosts when off", false, undefined, "false"],
    ["shows the host's own choice over it", true, false, "false"],
  ])("%s", (_n, defaultOn, own, want) => {
    useTerminalStore.setState({ settings: { services: { "persistent-sessions": true }, persistentSessions: { defaultOn } } });
    open({ ...web, ...(own === undefined ? {} : { persistentSession: own }) });
    // A host with advanced choices of its own opens with them shown.
    if (screen.getByRole("button", { name: "Advanced" }).getAttribute("aria-expanded") !== "true")
      act(() => void fireEvent.click(screen.getByRole("button", { name: "Advanced" })));
    expect(screen.getByRole("switch", { name: "Persistent shell" }).getAttribute("aria-checked")).toBe(want);
  });
});
