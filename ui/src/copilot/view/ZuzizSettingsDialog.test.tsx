import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createServer, type Server } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { setServiceEnabled } from "../../shell/store/services";
import { CredentialVault, type DeviceKeyring } from "../../vault/store/credentialVault";
import { coreKeyring, replacePageVaultForTests } from "../../vault/store/pageVault";
import { installVault } from "../../vault/store/vault";
import { MemoryVault, lightDerive } from "../../vault/store/vaultForTests";
import { KEYRING_API_KEYS_NOTE, NO_KEYRING_MESSAGE } from "../../vault/model/wording";
import { SETTINGS_KEY } from "../model/providers";
import { forgetModelListsForTests } from "../store/listModels";
import { resetZuzizSettingsForTests, startZuzizSettings, zuzizPanel } from "../store/zuzizStore";
import { ENCRYPTED_NOTE, LOCKED_NOTE, LOCKED_KEY_PLACEHOLDER, ZuzizSettingsDialog, savedConfig, vaultNote } from "./ZuzizSettingsDialog";
import { modelHint } from "./ModelPicker";

// An Ollama-shaped and an OpenAI-compatible server on loopback, answering what the test sets.
let server: Server;
let base = "";
let tags: { status: number; body: unknown } = { status: 200, body: { models: [] } };
let models: { status: number; body: unknown } = { status: 200, body: { data: [] } };
const seen: { url: string; auth?: string }[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push({ url: req.url ?? "", auth: req.headers.authorization });
    const a = req.url === "/api/tags" ? tags : req.url === "/v1/models" ? models : { status: 404, body: {} };
    res.writeHead(a.status, { "content-type": "application/json" });
    res.end(JSON.stringify(a.body));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  base = "http://127.0.0.1:" + (server.address() as { port: number }).port;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const keyring: DeviceKeyring = { get: async () => "B".repeat(43) + "=", remove: async () => {} };
let vault: MemoryVault;
beforeEach(async () => {
  localStorage.clear();
  seen.length = 0;
  forgetModelListsForTests();
  useTerminalStore.setState({ settings: {} });
  // The page's vault reports its protection; the door answers from a vault the test can lock.
  const page = new CredentialVault({ storage: localStorage, keyring, deriveKey: lightDerive });
  await page.ready;
  replacePageVaultForTests(page);
  vault = new MemoryVault();
  installVault(vault);
  // The note's keyring probe: this desktop has one.
  vi.spyOn(coreKeyring, "get").mockResolvedValue(null);
});

afterEach(() => {
  cleanup();
  resetZuzizSettingsForTests();
  zuzizPanel.setState({ isSettingsModalOpen: false });
  vi.restoreAllMocks();
});

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "{}");
const dialog = () => screen.getByRole("dialog", { name: "Viruz settings" });
const section = (name: string) => within(dialog()).getByRole("region", { name });
function open() {
  startZuzizSettings();
  render(<ZuzizSettingsDialog />);
  act(() => zuzizPanel.getState().setSettingsModalOpen(true));
}

describe("what Save hands on", () => {
  const form = (timeout: string, extra: Record<string, string> = {}) =>
    ({ anthropicModel: "", geminiModel: " ", openaiModel: " gpt-6-luna ", xaiModel: "", ollamaModel: "", customModel: "", ollamaBaseUrl: "http://h:11434/ ", customBaseUrl: "", anthropicApiKey: " sk-ant-1 ", geminiApiKey: "", openaiApiKey: "", xaiApiKey: "", customApiKey: "", timeout, ...extra });

  it.each([
    ["4", undefined],
    ["4.6", 5],
    ["120.4", 120],
    ["99999", 3600],
    ["", undefined],
    ["abc", undefined],
  ])("the timeout %j saves as %j", (timeout, saved) => {
    expect(savedConfig(form(timeout), false).settings.commandTimeoutSec).toBe(saved);
  });

  it("trims every field, leaves empty ones absent, and gives the keys only while unlocked", () => {
    const open = savedConfig(form("60"), false);
    expect(open.settings).toMatchObject({ openaiModel: "gpt-6-luna", ollamaBaseUrl: "http://h:11434/", geminiModel: undefined, anthropicModel: undefined });
    expect(open.keys).toEqual({ anthropicApiKey: "sk-ant-1", geminiApiKey: "", openaiApiKey: "", xaiApiKey: "", customApiKey: "" });
    expect(savedConfig(form("60"), true).keys).toEqual({});
  });
});

describe("the vault note", () => {
  const plain = { mode: "unencrypted", isUnlocked: true, protectedByKeyring: false } as const;
  it.each([
    ["locked", true, { mode: "encrypted", isUnlocked: false, protectedByKeyring: false }, true, LOCKED_NOTE],
    ["a master password", false, { mode: "encrypted", isUnlocked: true, protectedByKeyring: false }, true, ENCRYPTED_NOTE],
    ["the keyring", false, { mode: "unencrypted", isUnlocked: true, protectedByKeyring: true }, true, KEYRING_API_KEYS_NOTE],
    ["an empty vault with a keyring", false, plain, true, KEYRING_API_KEYS_NOTE],
    ["neither", false, plain, false, NO_KEYRING_MESSAGE],
  ] as const)("%s", (_name, locked, state, keyring, note) => {
    expect(vaultNote(locked, state, keyring)).toBe(note);
  });
});

describe("the model hint", () => {
  it.each([
    [{ listing: true, error: null, live: undefined, canList: true }, "Checking which models your key can use…"],
    [{ listing: false, error: "The API key was rejected", live: undefined, canList: true }, "Couldn't list models: The API key was rejected"],
    [{ listing: false, error: null, live: ["a", "b", "c"], canList: true }, "3 models available to your account"],
    [{ listing: false, error: null, live: undefined, canList: true }, "Suggested models. Refresh to list the ones your account can use"],
    [{ listing: false, error: null, live: undefined, canList: false }, "Suggested models. Add a key to list the ones your account can use"],
  ])("%j", (state, hint) => {
    expect(modelHint(state)).toBe(hint);
  });
});

describe("Viruz settings", () => {
  it("applies the model at once, stores a pasted key in the vault only, and shows it masked when reopened", async () => {
    open();
    const model = within(section("General")).getByLabelText("Model") as HTMLSelectElement;
    expect(model.selectedOptions[0].textContent).toBe("Built-in Playbooks (no AI)");
    expect([...model.querySelectorAll("optgroup")].map((g) => g.label)).toEqual(["AI models", "Without AI"]);
    within(dialog()).getByText(KEYRING_API_KEYS_NOTE);
    fireEvent.change(model, { target: { value: "openai" } });
    expect(zuzizPanel.getState().selectedModel).toBe("openai");
    expect(stored().selectedModel).toBe("openai");
    within(dialog()).getByText("OpenAI chat models via the OpenAI API (your API key). Choose the model below.");
    within(section("OpenAI")).getByText("In use");
    expect(within(section("Anthropic")).queryByText("In use")).toBeNull();

    const key = within(section("OpenAI")).getByLabelText("API key") as HTMLInputElement;
    expect([key.type, key.placeholder]).toEqual(["password", "sk-…"]);
    fireEvent.change(key, { target: { value: "  sk-e2e-openai-1  " } });
    fireEvent.change(within(dialog()).getByLabelText("Wait for exit status"), { target: { value: "4" } });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(vault.apiKeys.get("openai")).toBe("sk-e2e-openai-1");
    expect(stored().commandTimeoutSec).toBeUndefined();
    for (let i = 0; i < localStorage.length; i++) expect(localStorage.getItem(localStorage.key(i)!)).not.toContain("sk-e2e-openai-1");

    act(() => zuzizPanel.getState().setSettingsModalOpen(true));
    const again = within(section("OpenAI")).getByLabelText("API key") as HTMLInputElement;
    expect([again.type, again.value]).toEqual(["password", "sk-e2e-openai-1"]);
    expect((within(dialog()).getByLabelText("Wait for exit status") as HTMLInputElement).value).toBe("120");
    // Clearing the key deletes it; Cancel keeps what is stored.
    fireEvent.change(again, { target: { value: "" } });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(vault.apiKeys.has("openai")).toBe(false);
  });

  it("while locked offers no keys and saves models and timeout only; unlocking rebuilds it", async () => {
    vault.apiKeys.set("anthropic", "sk-ant-kept");
    vault.setLocked(true);
    open();
    within(dialog()).getByText(LOCKED_NOTE);
    const key = within(section("Anthropic")).getByLabelText("API key") as HTMLInputElement;
    expect([key.disabled, key.placeholder, key.value]).toEqual([true, LOCKED_KEY_PLACEHOLDER, ""]);
    fireEvent.change(within(dialog()).getByLabelText("Wait for exit status"), { target: { value: "300" } });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(stored().commandTimeoutSec).toBe(300);
    expect(vault.apiKeys.get("anthropic")).toBe("sk-ant-kept");

    act(() => zuzizPanel.getState().setSettingsModalOpen(true));
    act(() => vault.setLocked(false));
    await waitFor(() => expect((within(section("Anthropic")).getByLabelText("API key") as HTMLInputElement).value).toBe("sk-ant-kept"));
    expect(within(dialog()).queryByText(LOCKED_NOTE)).toBeNull();
  });

  it("keeps the dialog open with the vault's refusal in the footer", async () => {
    open();
    vault.setApiKey = () => {
      throw new Error("The vault could not be written");
    };
    fireEvent.change(within(section("xAI Grok")).getByLabelText("API key"), { target: { value: "xai-1" } });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await within(dialog()).findByText("The vault could not be written");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the guardrails section while its service is on", () => {
    open();
    within(dialog()).getByText("AI guardrails");
    act(() => setServiceEnabled("ai-guard", false));
    expect(within(dialog()).queryByText("AI guardrails")).toBeNull();
  });

  it("switches Viruz across sessions in the agent workflows section while that service is on", () => {
    open();
    expect(within(dialog()).queryByText("Viruz across sessions")).toBeNull();
    act(() => setServiceEnabled("agent-workflows", true));
    const section = within(dialog()).getByRole("region", { name: "Agent workflows" });
    within(section).getByText("Viruz options added by this service");
    fireEvent.click(within(section).getByRole("switch", { name: /Viruz across sessions/ }));
    expect(useTerminalStore.getState().settings.agentWorkflows).toEqual({ zuzizAcrossSessions: true });
  });
});

describe("Ollama and a custom endpoint", () => {
  it("tests the connection and lists the server's models sorted, unfiltered, once per address", async () => {
    tags = { status: 200, body: { models: [{ name: "qwen2.5-coder:7b" }, { name: "llava-image:13b" }, { name: "llama3.10" }, { name: "llama3.9" }] } };
    open();
    const s = section("Ollama");
    within(s).getByText("Runs on your own machine or network; no API key");
    within(s).getByText("Suggested models. Add a key to list the ones your account can use");
    fireEvent.change(within(s).getByLabelText("Server URL"), { target: { value: base + "/" } });
    await within(s).findByText("4 models available to your account");
    const picker = within(s).getByLabelText("Model") as HTMLSelectElement;
    expect([...picker.options].map((o) => o.textContent)).toEqual(["qwen2.5-coder:7b", "llama3.9", "llama3.10", "llava-image:13b", "Other model ID…"]);
    expect(picker.value).toBe("");
    fireEvent.change(picker, { target: { value: "llama3.10" } });
    // Choosing the default stores it empty, so a later default applies.
    fireEvent.change(picker, { target: { value: "" } });

    fireEvent.click(within(s).getByRole("button", { name: "Test connection" }));
    await within(s).findByText("Reachable");
    tags = { status: 500, body: {} };
    fireEvent.click(within(s).getByRole("button", { name: "Test connection" }));
    await within(s).findByText("Not reachable");
    expect(seen.filter((r) => r.url === "/api/tags")).toHaveLength(3);

    fireEvent.change(picker, { target: { value: "\u0000other" } });
    const free = within(s).getByLabelText("Model") as HTMLInputElement;
    expect(free.placeholder).toBe("qwen2.5-coder:7b");
    fireEvent.change(free, { target: { value: "not-listed:1b" } });
    fireEvent.click(within(s).getByRole("button", { name: "Choose from the list" }));
    expect((within(s).getByLabelText("Model") as HTMLSelectElement).value).toBe("");

    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(stored()).toEqual({ ollamaBaseUrl: base + "/", commandTimeoutSec: 120 });
  });

  it("lists a custom endpoint with its optional key, and reports a rejected key in the hint", async () => {
    models = { status: 401, body: { error: { message: "bad key" } } };
    open();
    const s = section("Custom endpoint");
    fireEvent.change(within(s).getByLabelText("API key"), { target: { value: "gsk-1" } });
    fireEvent.change(within(s).getByLabelText("Base URL"), { target: { value: base + "/v1" } });
    await within(s).findByText("Couldn't list models: The API key was rejected");
    models = { status: 200, body: { data: [{ id: "mixtral-8x7b" }, { id: "llama-3.1-8b" }] } };
    fireEvent.click(within(s).getByRole("button", { name: "Refresh model list" }));
    await within(s).findByText("2 models available to your account");
    expect(seen.filter((r) => r.url === "/v1/models").map((r) => r.auth)).toEqual(["Bearer gsk-1", "Bearer gsk-1"]);
    // The default leads, then the listed ids in natural order.
    const free = within(s).getByLabelText("Model") as HTMLSelectElement;
    expect([...free.options].map((o) => o.value)).toEqual(["", "llama-3.1-8b", "mixtral-8x7b", "\u0000other"]);
  });
});
