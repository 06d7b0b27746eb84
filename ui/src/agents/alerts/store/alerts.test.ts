// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const posts: { url: string; headers: [string, string][]; body: string }[] = [];
let answer: () => Promise<unknown> = async () => ({ status: 200, retryAfter: null });
vi.mock("../../../bridge/bridge", async (real) => ({
  ...(await real<object>()),
  isDesktop: () => true,
  invokeCommand: async (cmd: string, args: { url: string; headers: [string, string][]; body: string }) => {
    if (cmd !== "agent_alert_post") throw new Error("unexpected " + cmd);
    posts.push(args);
    return answer();
  },
}));

const { useTerminalStore } = await import("../../../terminal/store");
const { persistence } = await import("../../../state/store/persistence");
const { installVault } = await import("../../../vault/store/vault");
const { MemoryVault } = await import("../../../vault/store/vaultForTests");
const { alertOnChange, desktopAlert, deleteTarget, limiter, saveTarget, sendAlert, testTarget, useAlertResults, agentHubSettings } = await import("./alerts");
const { TEST_ALERT } = await import("../model/alerts");
type Record_ = import("../../model/records").AgentRecord;

let vault: InstanceType<typeof MemoryVault>;

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  posts.length = 0;
  answer = async () => ({ status: 200, retryAfter: null });
  vault = new MemoryVault(false);
  installVault(vault);
  useTerminalStore.setState({ settings: { services: { "agent-hub": true } } });
  useAlertResults.setState({ results: {} });
  limiter.clear();
});
afterEach(() => {
  installVault(null);
  vi.restoreAllMocks();
});

const draft = { kind: "ntfy" as const, name: " Phone ", events: ["needs-you" as const, "done" as const], url: "https://ntfy.example/quenvel_alerts", token: "tk_abc" };

describe("targets and their vault entries", () => {
  it("saving keeps the URL and token in the vault only, deleting removes both", async () => {
    const t = await saveTarget(draft);
    expect(t).toMatchObject({ kind: "ntfy", name: "Phone", enabled: true, hint: "ntfy.example" });
    expect(t.id).toMatch(/^[0-9a-z]{8}$/);
    expect(JSON.stringify(useTerminalStore.getState().settings)).not.toContain("quenvel_alerts");
    expect(JSON.parse(vault.apiKeys.get("agent-alert:" + t.id)!)).toEqual({ url: draft.url, token: "tk_abc" });
    await deleteTarget(t.id);
    expect(vault.apiKeys.has("agent-alert:" + t.id)).toBe(false);
    expect(agentHubSettings().alertTargets).toEqual([]);
  });

  it("saving checks first and writes nothing on a fault", async () => {
    await expect(saveTarget({ ...draft, events: [] })).rejects.toThrow("Choose at least one event");
    await expect(saveTarget({ ...draft, url: "https://ntfy.example/" })).rejects.toThrow(/^Use the topic URL/);
    expect(vault.apiKeys.size).toBe(0);
    expect(agentHubSettings().alertTargets).toEqual([]);
  });
});

describe("sending", () => {
  it("posts through the core and records the test", async () => {
    const t = await saveTarget(draft);
    await testTarget(t);
    expect(posts).toHaveLength(1);
    expect(posts[0].url).toBe("https://ntfy.example/");
    expect(JSON.parse(posts[0].body)).toMatchObject({ topic: "quenvel_alerts", title: "Test alert from Quenvel" });
    expect(useAlertResults.getState().results[t.id]).toMatchObject({ ok: true, message: "Test sent" });
  });

  it.each([
    [429, 5, "The service asked to slow down (HTTP 429); paused for 10 s", 10],
    [503, null, "The service asked to slow down (HTTP 503); paused for 60 s", 60],
    [500, null, "The service answered HTTP 500", 0],
    [302, null, "The service answered HTTP 302", 0],
  ])("HTTP %d with Retry-After %s", async (status, retryAfter, message, pausedFor) => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const t = await saveTarget(draft);
      answer = async () => ({ status, retryAfter });
      await expect(testTarget(t)).rejects.toThrow(message);
      expect(useAlertResults.getState().results[t.id]).toMatchObject({ ok: false, message });
      expect(limiter.isPaused(t.id, 1_000_000 + pausedFor * 1000 - 1)).toBe(pausedFor > 0);
      expect(limiter.isPaused(t.id, 1_000_000 + pausedFor * 1000)).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("says why without a secret, and the core's message on a failure", async () => {
    const t = await saveTarget(draft);
    vault.setLocked(true);
    await expect(sendAlert(t, TEST_ALERT)).rejects.toThrow("Unlock the vault to send alerts");
    vault.setLocked(false);
    vault.apiKeys.delete("agent-alert:" + t.id);
    await expect(sendAlert(t, TEST_ALERT)).rejects.toThrow("No URL saved for this target");
    answer = async () => Promise.reject({ message: "The alert timed out" });
    await expect(sendAlert(t, TEST_ALERT, { url: draft.url })).rejects.toThrow("The alert timed out");
  });
});

describe("alerting on a change", () => {
  const record = (over: Partial<Record_>): Record_ => ({
    sessionId: "s1",
    kind: "claude",
    name: "Claude Code",
    hostLabel: "web",
    status: "done",
    startedAt: 0,
    lastActivityAt: 0,
    source: "terminal",
    ...over,
  });

  it("goes to enabled targets of its event, once a minute, a new prompt apart", async () => {
    const phone = await saveTarget(draft);
    const slack = await saveTarget({ kind: "slack", name: "", events: ["error"], url: "https://hooks.slack.com/services/T/B/C", token: "" });
    expect(slack.name).toBe("Slack");
    alertOnChange(record({ status: "done" }), false, 0);
    alertOnChange(record({ status: "done" }), false, 30_000);
    const ask = (id: string) => record({ status: "needs-approval", prompt: { id, createdAt: 0, kind: "approval", text: "Allow hunter2?", options: [], allowText: false } });
    vault.apiKeys.set("pw", "hunter2");
    alertOnChange(ask("p1"), true, 31_000);
    alertOnChange(ask("p2"), true, 32_000);
    await vi.waitFor(() => expect(posts).toHaveLength(3));
    expect(posts.every((p) => p.url === "https://ntfy.example/")).toBe(true);
    expect(JSON.parse(posts[1].body).message).toBe("Allow [REDACTED:vault-secret]?");
    await vi.waitFor(() => expect(useAlertResults.getState().results[phone.id]).toMatchObject({ ok: true, message: "Sent" }));
    useTerminalStore.getState().updateSettings({ agentHub: { ...(useTerminalStore.getState().settings.agentHub as object), alertTargets: agentHubSettings().alertTargets.map((t) => ({ ...t, enabled: false })) } });
    alertOnChange(record({ status: "error", sessionId: "s2" }), false, 40_000);
    await new Promise((r) => setTimeout(r, 10));
    expect(posts).toHaveLength(3);
  });
});

describe("the desktop alert", () => {
  it("is a silent notification tagged by session; a click closes it, brings the session forward, then the window", async () => {
    const shown: { title: string; o: NotificationOptions; closed: boolean; onclick?: () => void }[] = [];
    vi.stubGlobal(
      "Notification",
      class {
        static permission = "granted";
        onclick?: () => void;
        constructor(title: string, o: NotificationOptions) {
          shown.push(Object.assign(this, { title, o, closed: false }) as never);
        }
        close() {
          (this as unknown as { closed: boolean }).closed = true;
        }
      },
    );
    const focus = vi.spyOn(window, "focus").mockImplementation(() => {});
    const st = useTerminalStore.getState();
    useTerminalStore.setState({ sessions: { s9: { id: "s9" } as never }, workspaces: [{ ...st.workspaces[0], id: "w1", sessionIds: ["s9"] }] as never, activeWorkspaceId: "w1", activeSessionId: null });
    const settings = { ...agentHubSettings(), sound: false };
    desktopAlert({ sessionId: "s9", kind: "codex", name: "Codex", hostLabel: "db", status: "error", activity: "Tests failed", startedAt: 0, lastActivityAt: 0, source: "terminal" }, settings);
    expect(shown).toHaveLength(1);
    expect(shown[0].title).toBe("Codex stopped with an error");
    expect(shown[0].o).toEqual({ body: "Tests failed · db", tag: "quenvel-agent-s9", silent: true });
    let activeWhenFocused: string | null = null;
    focus.mockImplementation(() => {
      activeWhenFocused = useTerminalStore.getState().activeSessionId;
    });
    shown[0].onclick!();
    expect(shown[0].closed).toBe(true);
    await vi.waitFor(() => expect(focus).toHaveBeenCalled());
    expect(activeWhenFocused).toBe("s9");
    desktopAlert({ sessionId: "s9", kind: "codex", name: "Codex", hostLabel: "db", status: "error", startedAt: 0, lastActivityAt: 0, source: "terminal" }, { ...settings, notify: false });
    expect(shown).toHaveLength(1);
    vi.unstubAllGlobals();
  });
});
