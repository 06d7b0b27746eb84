// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The core is replaced at the bridge with answers of the shapes `create_ssh_session` gives
// (SessionInfo with authMethod / authNotes) and its ConnectError objects.
const calls: { command: string; args: Record<string, unknown> }[] = [];
const answers = new Map<string, unknown[]>();
const notices: { id: string; text: string; tone: string }[] = [];

vi.mock("../../bridge/bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge/bridge")>();
  return {
    ...real,
    isDesktop: () => true,
    listenEvent: async () => () => {},
    invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      const next = answers.get(command)?.shift();
      if (next && typeof next === "object" && "reject" in (next as object)) throw real.toCommandError((next as { reject: unknown }).reject);
      return next ?? null;
    },
  };
});
vi.mock("../widget/registry", () => ({
  createTerminal: () => {},
  disposeTerminal: () => {},
  writeNotice: (id: string, text: string, tone = "info") => notices.push({ id, text, tone }),
}));

const { useTerminalStore } = await import("./index");
const { deliverExit, deliverOutput } = await import("../output/channel");
const { installVault, NO_KEYRING_MESSAGE } = await import("../../vault/store/vault");
const { MemoryVault } = await import("../../vault/store/vaultForTests");
const { keepTypedPassword, hasTypedPassword } = await import("../../prompts/store/memory");
const { readOfferOptOuts } = await import("../../prompts/store/offers");

const store = () => useTerminalStore.getState();
const flush = () => vi.advanceTimersByTimeAsync(0);
const texts = (id: string) => notices.filter((n) => n.id === id).map((n) => n.text);
const reply = (command: string, ...values: unknown[]) => answers.set(command, [...(answers.get(command) ?? []), ...values]);
const info = (extra: Record<string, unknown>) => ({ id: "x", host: "db.example", port: 22, username: "ops", status: "running", ...extra });

const host = { id: "host-1", name: "db", host: "db.example", port: 22, username: "ops", authType: "password" };

beforeEach(() => {
  vi.useFakeTimers();
  for (const id of Object.keys(store().sessions)) store().closeSession(id);
  calls.length = 0;
  notices.length = 0;
  answers.clear();
  localStorage.clear();
  useTerminalStore.setState({ savedHosts: [host], settings: { reconnectIntervalSec: 5, reconnectWindowMin: 10 } });
});
afterEach(() => {
  installVault(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Opens a session whose connect answers `answer`; a password typed in the sign-in dialog is
// kept the way the dialog keeps it, while the core is still connecting.
async function connect(answer: unknown, typed?: string, h: Record<string, unknown> = host): Promise<string> {
  reply("create_ssh_session", answer);
  const id = store().createSession(h as never);
  if (typed !== undefined) keepTypedPassword(id, typed);
  await flush();
  deliverOutput(id, "$ ");
  await flush();
  return id;
}

describe("sign-in after a connect", () => {
  it("records the method, writes new notes once and offers to save a typed password", async () => {
    const note = "The server refused the key ~/.ssh/id_ed25519.";
    const id = await connect(info({ authMethod: { kind: "typedPassword", afterKey: false }, authNotes: [note] }), "hunter2");
    expect(store().sessions[id].authMethod).toEqual({ kind: "typedPassword", afterKey: false });
    expect(store().sessions[id].authOffer).toEqual({ kind: "savePassword" });
    expect(texts(id).filter((t) => t === note)).toHaveLength(1);
    expect(calls.find((c) => c.command === "create_ssh_session")?.args.password).toBeNull();
  });

  it.each([
    ["no typed password in memory", { kind: "typedPassword", afterKey: false }, undefined, host, null],
    ["an agent sign-in for a password host", { kind: "agent", keyType: "ssh-ed25519", fingerprint: "SHA256:x", comment: "" }, "pw", host, { kind: "useAgent" }],
    ["a default key", { kind: "defaultKey", name: "id_rsa", path: "/home/u/.ssh/id_rsa", keyType: "ssh-rsa", fingerprint: "SHA256:y" }, undefined, host, { kind: "useKeyFile", path: "/home/u/.ssh/id_rsa", name: "id_rsa" }],
    ["a host that is not saved", { kind: "typedPassword", afterKey: false }, "pw", { ...host, id: "host-other" }, null],
    ["a team host", { kind: "agent" }, undefined, { ...host, id: "team-host-1" }, null],
  ])("%s", async (_name, method, typed, h, offer) => {
    useTerminalStore.setState({ savedHosts: [host, { ...host, id: "team-host-1" }] });
    const id = await connect(info({ authMethod: method }), typed, h);
    expect(store().sessions[id].authMethod).toEqual(method);
    expect(store().sessions[id].authOffer ?? null).toEqual(offer);
    if (offer?.kind !== "savePassword") expect(hasTypedPassword(id)).toBe(false);
  });

  it("a failed connect records nothing and forgets the typed password; a new attempt forgets the notes shown", async () => {
    reply("create_ssh_session", { reject: { code: "auth_failed", message: "Authentication failed." } });
    const id = store().createSession(host as never);
    keepTypedPassword(id, "wrong");
    await flush();
    expect(hasTypedPassword(id)).toBe(false);
    expect(store().sessions[id].authOffer).toBeUndefined();
    const note = "Already tried: password";
    reply("create_ssh_session", info({ authMethod: { kind: "none" }, authNotes: [note] }), info({ authMethod: { kind: "none" }, authNotes: [note] }));
    store().reconnectSession(id);
    await flush();
    store().reconnectSession(id);
    await flush();
    expect(texts(id).filter((t) => t === note)).toHaveLength(2);
    expect(store().sessions[id].authMethod).toEqual({ kind: "none" });
  });

  it("the session's exit drops a save-password offer but keeps another", async () => {
    const a = await connect(info({ authMethod: { kind: "typedPassword", afterKey: false } }), "pw");
    deliverExit(a, { code: 0, uptimeMs: 30_000 });
    expect(store().sessions[a].authOffer).toBeNull();
    const b = await connect(info({ authMethod: { kind: "agent" } }));
    deliverExit(b, { code: 0, uptimeMs: 30_000 });
    expect(store().sessions[b].authOffer).toEqual({ kind: "useAgent" });
  });
});

describe("accepting and dismissing", () => {
  it("without a vault, saving the password is refused with the vault's text and the offer stays", async () => {
    const id = await connect(info({ authMethod: { kind: "typedPassword", afterKey: false } }), "hunter2");
    expect(await store().acceptAuthOffer(id)).toBe(NO_KEYRING_MESSAGE);
    expect(store().sessions[id].authOffer).toEqual({ kind: "savePassword" });
    expect(hasTypedPassword(id)).toBe(true);
    expect(store().savedHosts[0]).toEqual(host);
  });

  it("with an open vault the password is saved for the host and the offer goes", async () => {
    const v = new MemoryVault();
    installVault(v);
    const id = await connect(info({ authMethod: { kind: "typedPassword", afterKey: false } }), "hunter2");
    expect(await store().acceptAuthOffer(id)).toBeNull();
    expect(v.getHostCredentials("host-1")).toMatchObject({ password: "hunter2" });
    expect(store().sessions[id].authOffer).toBeNull();
    expect(store().savedHosts[0].authType).toBe("password");
    expect(JSON.stringify(store().savedHosts)).not.toContain("hunter2");
  });

  it("a locked vault opens its unlock view and keeps the offer", async () => {
    const v = new MemoryVault();
    installVault(v);
    const id = await connect(info({ authMethod: { kind: "typedPassword", afterKey: false } }), "hunter2");
    v.setLocked(true);
    expect(await store().acceptAuthOffer(id)).toBe("Unlock the vault, then press Save password again.");
    expect(store().vaultModalView).toBe("unlock");
    expect(store().sessions[id].authOffer).toEqual({ kind: "savePassword" });
  });

  it("using the agent updates the host; don't ask again remembers the host", async () => {
    const a = await connect(info({ authMethod: { kind: "agent" } }));
    expect(await store().acceptAuthOffer(a)).toBeNull();
    expect(store().savedHosts[0].authType).toBe("agent");
    useTerminalStore.setState({ savedHosts: [host] });
    const b = await connect(info({ authMethod: { kind: "agent" } }));
    store().dismissAuthOffer(b, true);
    expect(store().sessions[b].authOffer).toBeNull();
    expect(readOfferOptOuts()).toEqual(["host-1"]);
    const c = await connect(info({ authMethod: { kind: "agent" } }));
    expect(store().sessions[c].authOffer).toBeNull();
  });
});
