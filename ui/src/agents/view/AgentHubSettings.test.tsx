import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

let answer: () => Promise<unknown> = async () => ({ status: 200, retryAfter: null });
vi.mock("../../bridge/bridge", async (real) => ({
  ...(await real<object>()),
  isDesktop: () => true,
  invokeCommand: async () => answer(),
}));

const clearTranscripts = vi.fn<() => Promise<void>>();
vi.mock("../hub/store/transcripts", async (real) => ({ ...(await real<object>()), clearTranscripts: () => clearTranscripts() }));

const { useTerminalStore } = await import("../../terminal/store");
const { persistence } = await import("../../state/store/persistence");
const { installVault } = await import("../../vault/store/vault");
const { MemoryVault } = await import("../../vault/store/vaultForTests");
const { dialogs } = await import("../../shell/store/dialogs");
const { agentHubSettings, saveTarget } = await import("../alerts/store/alerts");
const { AgentHubSettingsSection } = await import("./AgentHubSettings");

let vault: InstanceType<typeof MemoryVault>;
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  vault = new MemoryVault(false);
  installVault(vault);
  useTerminalStore.setState({ settings: { services: { "agent-hub": true } } });
  answer = async () => ({ status: 200, retryAfter: null });
});
afterEach(() => {
  cleanup();
  installVault(null);
  vi.restoreAllMocks();
});

const phone = { kind: "ntfy" as const, name: "Phone", events: ["needs-you" as const, "done" as const], url: "https://ntfy.example/qv_topic", token: "" };

describe("the Agent hub section", () => {
  it("shows each target with its events and last result, red on failure", async () => {
    const t = await saveTarget(phone);
    render(<AgentHubSettingsSection />);
    const row = document.querySelector(`[data-alert-target="${t.id}"]`)!;
    expect(row.textContent).toContain("Phone ntfy · ntfy.example");
    expect(row.textContent).toContain("Needs you, Done");
    answer = async () => ({ status: 500, retryAfter: null });
    fireEvent.click(screen.getByRole("button", { name: "Send a test alert" }));
    const line = await screen.findByText(/^· The service answered HTTP 500 at \d\d:\d\d$/);
    expect(line.className).toContain("text-danger");
    fireEvent.click(screen.getByRole("switch", { name: "Send alerts to Phone" }));
    expect(agentHubSettings().alertTargets[0].enabled).toBe(false);
  });

  it("a locked vault says so and disables Add target", () => {
    vault.setLocked(true);
    render(<AgentHubSettingsSection />);
    expect(screen.getByText("The vault is locked: alerts outside the app wait until you unlock it.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Add target" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => vault.setLocked(false));
    expect(screen.queryByText(/The vault is locked/)).toBeNull();
    expect((screen.getByRole("button", { name: "Add target" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("the editor checks, then saves into the vault and the list", async () => {
    render(<AgentHubSettingsSection />);
    fireEvent.click(screen.getByRole("button", { name: "Add target" }));
    fireEvent.change(screen.getByLabelText("Service"), { target: { value: "slack" } });
    expect(screen.queryByLabelText("Access token (optional)")).toBeNull();
    fireEvent.change(screen.getByLabelText("Webhook URL"), { target: { value: "https://example.com/x" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toMatch(/^Use a Slack incoming webhook URL \(https:\/\/hooks\.slack\.com\//);
    fireEvent.change(screen.getByLabelText("Webhook URL"), { target: { value: "https://hooks.slack.com/services/T/B/C" } });
    const editor = within(screen.getByRole("dialog"));
    fireEvent.click(editor.getByRole("button", { name: "Needs you" }));
    fireEvent.click(editor.getByRole("button", { name: "Error or usage limit" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Choose at least one event");
    fireEvent.click(editor.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(agentHubSettings().alertTargets).toHaveLength(1));
    const [t] = agentHubSettings().alertTargets;
    expect(t).toMatchObject({ kind: "slack", name: "Slack", events: ["done"], enabled: true, hint: "hooks.slack.com" });
    expect(JSON.parse(vault.apiKeys.get("agent-alert:" + t.id)!)).toEqual({ url: "https://hooks.slack.com/services/T/B/C" });
  });

  it("deleting asks first, then removes the target and its vault entry", async () => {
    const t = await saveTarget(phone);
    const confirm = vi.spyOn(dialogs, "confirm").mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    render(<AgentHubSettingsSection />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm.mock.calls[0][0]).toMatchObject({
      title: "Delete Phone?",
      message: "Its URL and token are deleted from the vault. Hosts that send alerts to it themselves keep their copy until you update or remove exact status there.",
      confirmText: "Delete",
    });
    expect(agentHubSettings().alertTargets).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(agentHubSettings().alertTargets).toHaveLength(0));
    expect(vault.apiKeys.has("agent-alert:" + t.id)).toBe(false);
  });

  it("Delete all asks first, then clears the saved transcripts; a failure is shown", async () => {
    clearTranscripts.mockReset();
    clearTranscripts.mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("Could not open the transcript store"));
    const confirm = vi.spyOn(dialogs, "confirm").mockResolvedValueOnce(false).mockResolvedValue(true);
    const alert = vi.spyOn(dialogs, "alert").mockResolvedValue(undefined);
    render(<AgentHubSettingsSection />);
    const row = within(document.querySelector('[data-setting-id="agent-transcripts"]') as HTMLElement);
    fireEvent.click(row.getByRole("button", { name: "Delete all" }));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm.mock.calls[0][0]).toMatchObject({
      title: "Delete all transcripts?",
      message: "Every saved agent conversation on this computer is deleted.",
      confirmText: "Delete all",
    });
    expect(clearTranscripts).not.toHaveBeenCalled();
    fireEvent.click(row.getByRole("button", { name: "Delete all" }));
    await waitFor(() => expect(clearTranscripts).toHaveBeenCalledTimes(1));
    expect(alert).not.toHaveBeenCalled();
    fireEvent.click(row.getByRole("button", { name: "Delete all" }));
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert.mock.calls[0][0]).toMatchObject({ title: "Couldn't delete the transcripts", message: "Could not open the transcript store" });
  });
});
