import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";

// What each session is sent.
const sent: Record<string, string[]> = {};

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
}));
vi.mock("../../terminal/output/channel", async (importOriginal) => {
  const send = async (id: string, text: string) => void (sent[id] ??= []).push(text);
  return { ...(await importOriginal<typeof import("../../terminal/output/channel")>()), sendInput: send, sendLine: (id: string, t: string) => send(id, t + "\r") };
});

const { persistence } = await import("../../state/store/persistence");
const { useTerminalStore } = await import("../../terminal/store");
const { session, ws } = await import("../../terminal/store/fixtures");
const { useInputBroadcast } = await import("../../terminal/store/broadcast");
const { DialogRenderer } = await import("../../shell/view/DialogRenderer");
const { quickForm, REMEMBERED_KEY } = await import("../model/templates");
const { runSnippet, runSnippetOnSessions, useSnippetRun } = await import("../store/snippetRun");
const { useToolsPanel } = await import("../store/toolsPanel");
const { useCpanel, usePackExtras } = await import("../store/packs");
const { SnippetRunDialog } = await import("./SnippetRunDialog");
const { SnippetDrawer } = await import("./SnippetDrawer");
const { ToolsPanel } = await import("./ToolsPanel");

beforeEach(() => {
  for (const k of Object.keys(sent)) delete sent[k];
  localStorage.clear();
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useSnippetRun.getState().close();
  useInputBroadcast.getState().stop();
  useTerminalStore.setState({
    sessions: {
      a: session("a", { hostId: "h1", host: "alpha.example", port: 2201, username: "ann" }),
      b: session("b", { hostId: "h2", host: "beta.example", port: 2202 }),
      c: session("c", { host: "gamma.example", status: "disconnected" }),
    },
    workspaces: [ws("w1", ["a", "b", "c"])],
    activeWorkspaceId: "w1",
    activeSessionId: "a",
    snippets: [],
    settings: {},
    isSnippetDrawerOpen: false,
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const click = (el: HTMLElement) => act(async () => void fireEvent.click(el));

describe("the run dialog", () => {
  it("asks for what no session knows, says a missing value after the first try, previews and runs", async () => {
    render(<SnippetRunDialog />);
    await act(async () => runSnippet(quickForm("Print", "printf '<%s>\\n' {{v}} {{host}}"), "a"));
    const dialog = screen.getByRole("dialog", { name: "Run Print" });
    expect(within(dialog).getByText("From each session:")).toBeTruthy();
    expect(within(dialog).queryByLabelText("host")).toBeNull();
    expect(within(dialog).queryByText("Enter a value")).toBeNull();
    await click(within(dialog).getByRole("button", { name: "Run" }));
    expect(within(dialog).getByText("Enter a value")).toBeTruthy();
    expect(sent.a).toBeUndefined();
    fireEvent.change(within(dialog).getByLabelText("v"), { target: { value: "a'b c" } });
    fireEvent.click(within(dialog).getAllByRole("checkbox")[0]);
    expect(within(dialog).getByText("printf '<%s>\\n' 'a'\\''b c' alpha.example")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("v"), { target: { value: "x\u0007y" } });
    expect(within(dialog).getByText("Control characters aren't allowed")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("v"), { target: { value: "a'b c" } });
    await click(within(dialog).getByRole("button", { name: "Run" }));
    expect(sent.a).toEqual(["printf '<%s>\\n' 'a'\\''b c' alpha.example\r"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(JSON.parse(localStorage.getItem(REMEMBERED_KEY)!)["quick:Print"]).toMatchObject({ values: { v: "a'b c" }, quote: { v: true } });
  });

  it("picks connected sessions only, and several sessions confirm first", async () => {
    render(
      <>
        <SnippetRunDialog />
        <DialogRenderer />
      </>,
    );
    await act(async () => runSnippetOnSessions(quickForm("Where", "echo {{host}}:{{port}}"), ["a"]));
    const dialog = screen.getByRole("dialog", { name: "Run Where" });
    const boxes = within(dialog).getAllByRole("checkbox");
    expect(boxes.map((b) => [(b as HTMLInputElement).checked, (b as HTMLInputElement).disabled])).toEqual([
      [false, false],
      [false, false],
      [true, false],
      [false, false],
      [false, true],
    ]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Select all connected" }));
    expect(within(dialog).getByText("Command (for a)")).toBeTruthy();
    await click(within(dialog).getByRole("button", { name: "Type only" }));
    const ask = await screen.findByRole("dialog", { name: 'Type "Where" in 2 sessions?' });
    await click(within(ask).getByRole("button", { name: "Type into 2 sessions" }));
    expect(sent).toEqual({ a: ["echo alpha.example:2201"], b: ["echo beta.example:2202"] });
  });
});

describe("the snippets drawer", () => {
  it("inserts a shell command unrun, presets broadcast targets, and closes on Escape", async () => {
    // A session of its own: nothing was typed at its prompt yet.
    useTerminalStore.setState({
      isSnippetDrawerOpen: true,
      snippets: [{ id: "s1", title: "Agent", agent: "claude", launchCommand: "claude" }],
      sessions: { ...useTerminalStore.getState().sessions, d: session("d") },
      activeSessionId: "d",
    });
    useInputBroadcast.getState().broadcastAll("w1", ["b"]);
    render(<SnippetDrawer />);
    const drawer = screen.getByRole("complementary", { name: "Snippets" });
    expect(within(drawer).getByText("Runs in d")).toBeTruthy();
    fireEvent.click(within(drawer).getByRole("button", { name: "Run on sessions" }));
    expect(useSnippetRun.getState().request).toMatchObject({ sessionIds: ["d", "b"], pick: true });
    fireEvent.click(within(drawer).getByRole("tab", { name: "Shell" }));
    const row = within(drawer).getByRole("listitem", { name: "Top memory processes" });
    await click(within(row).getByRole("button", { name: "Insert" }));
    expect(sent.d).toEqual(["ps aux --sort=-%mem | head -n 10"]);
    act(() => useTerminalStore.setState({ activeSessionId: "c" }));
    expect(within(drawer).getByText('Session "c" is disconnected.')).toBeTruthy();
    fireEvent.keyDown(drawer, { key: "Escape" });
    expect(useTerminalStore.getState().isSnippetDrawerOpen).toBe(false);
  });
});

describe("the session tools panel", () => {
  it("saves a host-bound snippet that other hosts do not list", async () => {
    render(<ToolsPanel sessionId="a" />);
    fireEvent.click(screen.getByRole("tab", { name: "Snippets" }));
    expect(screen.getByText("No snippets for this host")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save a command" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Hello" } });
    fireEvent.change(screen.getByLabelText("Command"), { target: { value: "echo hello {{who|world|you}}" } });
    expect(screen.getByText("ann@alpha.example")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(useTerminalStore.getState().snippets).toMatchObject([
      { title: "Hello", launchCommand: "echo hello {{who|world|you}}", description: "Custom command for ann@alpha.example", category: "custom", hostScope: "h1", userScope: "ann" },
    ]);
    const row = screen.getByRole("listitem", { name: "Hello" });
    expect(within(row).getByText("Host")).toBeTruthy();
    expect(within(row).getByRole("button", { name: "Fill in and run" })).toBeTruthy();
    cleanup();
    useToolsPanel.getState().choose("b", "snippets");
    render(<ToolsPanel sessionId="b" />);
    expect(screen.getByText("No snippets for this host")).toBeTruthy();
  });

  it("shows the packs, searches them, and the chooser turns one off", async () => {
    usePackExtras.setState({ lastPack: null });
    render(<ToolsPanel sessionId="a" />);
    fireEvent.click(screen.getByRole("tab", { name: "Tools" }));
    const packs = screen.getByRole("tablist", { name: "Command packs" });
    expect(within(packs).getAllByRole("tab").map((t) => t.textContent)).toEqual(["tmux", "System", "Git", "Docker", "WP-CLI"]);
    fireEvent.click(within(packs).getByRole("tab", { name: "System" }));
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "systemd" } });
    expect(screen.getAllByRole("listitem").map((r) => r.getAttribute("aria-label"))).toEqual(["Failed services", "Service status", "Restart service"]);
    const restart = screen.getByRole("listitem", { name: "Restart service" });
    expect(within(restart).getByText("Makes changes")).toBeTruthy();
    expect(within(restart).getByRole("button", { name: "Review and run" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "zzz" } });
    expect(screen.getByText("No matches")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Customise tools" }));
    expect(screen.getByRole("heading", { name: "Customise tools" })).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Docker" }));
    expect(useTerminalStore.getState().settings.toolPacks).toEqual({ docker: false });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(within(screen.getByRole("tablist", { name: "Command packs" })).queryByRole("tab", { name: "Docker" })).toBeNull();
  });

  it("takes packs from a provider after the enabled ones, run by their own writers", async () => {
    const run = vi.fn(async () => {});
    const typed = vi.fn(async () => {});
    const stop = usePackExtras.getState().addProvider((id) =>
      id === "a"
        ? [{ id: "stack", name: "Stack", description: "Stack commands", defaultEnabled: true, commands: [{ id: "t", name: "Tests", command: "make test", category: "Checks", description: "Runs the tests.", tags: [] }], run, typed }]
        : [],
    );
    usePackExtras.setState({ lastPack: null });
    useTerminalStore.setState({ settings: { toolPacks: { tmux: false, system: false, git: false, docker: false, "wp-cli": false } } });
    render(<ToolsPanel sessionId="a" />);
    fireEvent.click(screen.getByRole("tab", { name: "Tools" }));
    expect(screen.queryByRole("tablist", { name: "Command packs" })).toBeNull();
    const row = screen.getByRole("listitem", { name: "Tests" });
    await click(within(row).getByRole("button", { name: "Run" }));
    await click(within(row).getByRole("button", { name: "Type into terminal without running" }));
    expect([run.mock.calls, typed.mock.calls, sent.a]).toEqual([[["make test"]], [["make test"]], undefined]);
    expect(await within(row).findByText("Sent to terminal")).toBeTruthy();
    stop();
  });

  it("as root on a cPanel host: the offer with WHM, the root status line and the account in the shown commands", async () => {
    usePackExtras.setState({ lastPack: null });
    useTerminalStore.setState({ sessions: { r: session("r", { host: "cp.example", username: "root" }) } });
    useCpanel.setState({ records: { r: { checking: false, cpanel: true, root: true, checkedAt: Date.now() } }, accounts: {} });
    render(<ToolsPanel sessionId="r" />);
    fireEvent.click(screen.getByRole("tab", { name: "Tools" }));
    expect(screen.getByText("This host runs cPanel and you’re root.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show WHM" }));
    expect(screen.getByRole("tab", { name: "WHM", selected: true })).toBeTruthy();
    expect(screen.getByText("cPanel found, logged in as root")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show cPanel" }));
    expect(screen.queryByText(/^This host runs cPanel/)).toBeNull();
    fireEvent.change(screen.getByLabelText("cPanel account"), { target: { value: "sh op" } });
    const info = screen.getByRole("listitem", { name: "Account info" });
    expect(within(info).getByText("uapi --user=shop --output=jsonpretty Variables get_user_information")).toBeTruthy();
    expect(within(screen.getByRole("listitem", { name: "Cron jobs" })).getByText("crontab -l -u shop")).toBeTruthy();
    expect(useTerminalStore.getState().settings.toolPacks).toEqual({ whm: true, cpanel: true });
  });

  it("without packs offers Customise", () => {
    useTerminalStore.setState({ settings: { toolPacks: { tmux: false, system: false, git: false, docker: false, "wp-cli": false } } });
    render(<ToolsPanel sessionId="a" />);
    fireEvent.click(screen.getByRole("tab", { name: "Tools" }));
    expect(screen.getByText("No command packs")).toBeTruthy();
    expect(screen.getByText("Choose which packs to show here.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Customise" }));
    expect(screen.getByRole("heading", { name: "Customise tools" })).toBeTruthy();
  });
});
