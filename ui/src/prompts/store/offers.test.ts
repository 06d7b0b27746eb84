// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthMethodUsed } from "../model/prompts";
import {
  OPT_OUT_KEY,
  acceptAuthOffer,
  addOfferOptOut,
  afterConnect,
  dismissAuthOffer,
  offerFor,
  offerLifecycle,
  offerTexts,
  readOfferOptOuts,
  rememberSignInAnswer,
  type AuthOffer,
  type OfferDeps,
} from "./offers";
import { hasTypedPassword, keepTypedPassword, noteFirstShown, takeTypedPassword } from "./memory";
import type { SignInHost } from "../../hosts/model/signIn";

const defaultKey = (path: string, name = "id_ed25519"): AuthMethodUsed => ({
  kind: "defaultKey",
  name,
  path,
  keyType: "ssh-ed25519",
  fingerprint: "SHA256:x",
});
const agent: AuthMethodUsed = { kind: "agent", keyType: "ssh-ed25519", fingerprint: "SHA256:x", comment: "" };
const typed = (afterKey: boolean): AuthMethodUsed => ({ kind: "typedPassword", afterKey });
const host = (o: Partial<SignInHost> = {}): SignInHost => ({ id: "h1", name: "web", host: "web.example", authType: "password", ...o });
const used = (o: Partial<{ key: boolean; keyFile: boolean; password: boolean }> = {}) => ({ key: false, keyFile: false, password: false, ...o });

let counter = 0;
const freshSession = () => `s${++counter}`;

beforeEach(() => localStorage.clear());

describe("offer for a sign-in", () => {
  it.each([
    ["default key, host without a key", defaultKey("/home/a/.ssh/id_ed25519"), host(), used(), { kind: "useKeyFile", path: "/home/a/.ssh/id_ed25519", name: "id_ed25519" }],
    ["default key, host names the same path", defaultKey("/home/a/.ssh/id"), host({ privateKeyPath: " /home/a/.ssh/id " }), used({ keyFile: true }), null],
    ["default key while a saved key was sent", defaultKey("/k/id"), host(), used({ key: true }), { kind: "reviewKey", path: "/k/id", name: "id_ed25519" }],
    ["default key while a key path was sent", defaultKey("/k/id"), host({ privateKeyPath: "/other" }), used({ keyFile: true }), { kind: "reviewKey", path: "/k/id", name: "id_ed25519" }],
    ["agent, host not on the agent", agent, host(), used(), { kind: "useAgent" }],
    ["agent, host on the agent", agent, host({ authType: "agent" }), used(), null],
    ["typed password, none sent", typed(false), host(), used(), { kind: "savePassword" }],
    ["typed password after a key", typed(true), host(), used({ keyFile: true }), { kind: "savePassword", keepKey: true }],
    ["typed password after a default key", typed(true), host(), used(), { kind: "savePassword" }],
    ["typed password while one was sent", typed(false), host(), used({ password: true }), null],
    ["saved password", { kind: "savedPassword" }, host(), used(), null],
    ["unknown", { kind: "unknown" }, host(), used(), null],
  ] as [string, AuthMethodUsed, SignInHost, ReturnType<typeof used>, AuthOffer | null][])("%s", (_n, method, h, u, want) => {
    expect(offerFor(method, h, u)).toEqual(want);
  });
});

describe("offer texts", () => {
  it.each([
    [{ kind: "useKeyFile", path: "/home/a/.ssh/id_rsa", name: "id_rsa" }, "Signed in with ~/.ssh/id_rsa. Use this key for web?", "Use this key"],
    [{ kind: "useKeyFile", path: "C:\\Users\\a\\.ssh\\id_rsa", name: "id_rsa" }, "Signed in with ~/.ssh/id_rsa. Use this key for web?", "Use this key"],
    [{ kind: "useKeyFile", path: "/keys/id_rsa", name: "id_rsa" }, "Signed in with /keys/id_rsa. Use this key for web?", "Use this key"],
    [{ kind: "useKeyFile", path: "/a/.ssh/sub/id", name: "id" }, "Signed in with /a/.ssh/sub/id. Use this key for web?", "Use this key"],
    [{ kind: "reviewKey", path: "/home/a/.ssh/id_ed25519", name: "id_ed25519" }, "Signed in with ~/.ssh/id_ed25519: the key saved for web wasn’t accepted.", "Edit web"],
    [{ kind: "useAgent" }, "Signed in with your SSH agent. Use the agent for web?", "Use SSH agent"],
    [{ kind: "savePassword", keepKey: true }, "Signed in with the key and a password. Save the password for web?", "Save password"],
    [{ kind: "savePassword" }, "Signed in with a password. Save it for web?", "Save password"],
  ] as [AuthOffer, string, string][])("%j", (offer, message, action) => {
    expect(offerTexts(offer, "web")).toEqual({ message, action });
  });
});

describe("opt-out list", () => {
  it("ignores what is not a list of texts and adds an id once", () => {
    localStorage.setItem(OPT_OUT_KEY, "{broken");
    expect(readOfferOptOuts()).toEqual([]);
    localStorage.setItem(OPT_OUT_KEY, JSON.stringify(["a", 3, null, "b"]));
    expect(readOfferOptOuts()).toEqual(["a", "b"]);
    addOfferOptOut("c");
    addOfferOptOut("c");
    expect(JSON.parse(localStorage.getItem(OPT_OUT_KEY)!)).toEqual(["a", "b", "c"]);
  });
  it("a storage that refuses writes is ignored", () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(addOfferOptOut("x")).toEqual(["x"]);
    spy.mockRestore();
  });
});

describe("after a successful connect", () => {
  const base = (sessionId: string, o: Partial<Parameters<typeof afterConnect>[0]> = {}) => ({
    sessionId,
    sessionExists: true,
    answer: { authMethod: typed(false), authNotes: [] as string[] },
    host: host(),
    savedHostIds: ["h1"],
    used: used(),
    ...o,
  });

  it("writes each note once per session", () => {
    const id = freshSession();
    const answer = { authMethod: agent, authNotes: ["Already tried the saved key", "No agent"] };
    expect(afterConnect(base(id, { answer })).notes).toEqual(["Already tried the saved key", "No agent"]);
    expect(afterConnect(base(id, { answer })).notes).toEqual([]);
    expect(noteFirstShown(id, "No agent")).toBe(false);
    offerLifecycle.connectStarted(id);
    expect(afterConnect(base(id, { answer })).notes).toHaveLength(2);
  });

  it("offers to save a typed password only while it is in memory", () => {
    const id = freshSession();
    rememberSignInAnswer(id, "password", ["hunter2"]);
    expect(afterConnect(base(id)).authOffer).toEqual({ kind: "savePassword" });
    expect(hasTypedPassword(id)).toBe(true);

    const empty = freshSession();
    rememberSignInAnswer(empty, "password", [""]); // an empty answer keeps nothing
    expect(afterConnect(base(empty)).authOffer).toBeNull();

    const kbd = freshSession();
    rememberSignInAnswer(kbd, "keyboard-interactive", ["123456"]);
    expect(afterConnect(base(kbd)).authOffer).toBeNull();
  });

  it("any other outcome forgets the typed password", () => {
    const id = freshSession();
    keepTypedPassword(id, "pw");
    expect(afterConnect(base(id, { answer: { authMethod: agent } })).authOffer).toEqual({ kind: "useAgent" });
    expect(hasTypedPassword(id)).toBe(false);

    const none = freshSession();
    keepTypedPassword(none, "pw");
    expect(afterConnect(base(none, { answer: {} }))).toMatchObject({ record: true, authOffer: null });
    expect(hasTypedPassword(none)).toBe(false);
    expect(afterConnect(base(none, { sessionExists: false })).record).toBe(false);
  });

  it.each([
    ["no saved host", { host: null }],
    ["a team host", { host: host({ id: "team-host-1" }), savedHostIds: ["team-host-1"] }],
    ["a host no longer saved", { savedHostIds: ["other"] }],
  ])("no offer for %s", (_n, o) => {
    const id = freshSession();
    keepTypedPassword(id, "pw");
    expect(afterConnect(base(id, { answer: { authMethod: agent }, ...o })).authOffer).toBeNull();
  });

  it("Don’t ask for this host stops offers in later sessions; Not now only in this one", () => {
    const sessions = new Map<string, { authOffer?: AuthOffer | null; hostId?: string }>();
    const deps = {
      session: (id: string) => sessions.get(id) ?? null,
      setOffer: (id: string, offer: AuthOffer | null) => {
        sessions.get(id)!.authOffer = offer;
      },
    } as unknown as OfferDeps;
    const a = freshSession();
    sessions.set(a, { hostId: "h1", authOffer: { kind: "useAgent" } });
    keepTypedPassword(a, "pw");
    dismissAuthOffer(a, false, deps);
    expect(sessions.get(a)!.authOffer).toBeNull();
    expect(hasTypedPassword(a)).toBe(false);
    expect(afterConnect(base(a, { answer: { authMethod: agent } })).authOffer).toBeNull();
    const b = freshSession();
    expect(afterConnect(base(b, { answer: { authMethod: agent } })).authOffer).toEqual({ kind: "useAgent" });

    sessions.set(b, { hostId: "h1", authOffer: { kind: "useAgent" } });
    dismissAuthOffer(b, true, deps);
    expect(readOfferOptOuts()).toEqual(["h1"]);
    expect(afterConnect(base(freshSession(), { answer: { authMethod: agent } })).authOffer).toBeNull();
    // Closing forgets the dismissed mark.
    offerLifecycle.closed(a);
    localStorage.clear();
    expect(afterConnect(base(a, { answer: { authMethod: agent } })).authOffer).toEqual({ kind: "useAgent" });
  });
});

describe("accepting an offer", () => {
  function setup(offer: AuthOffer, h: SignInHost = host(), o: Partial<OfferDeps> = {}) {
    const id = freshSession();
    const state = { offer: offer as AuthOffer | null };
    const calls: unknown[][] = [];
    const deps: OfferDeps = {
      session: (sid) => (sid === id ? { authOffer: state.offer, hostId: h.id } : null),
      host: (hid) => (hid === h.id ? h : null),
      setOffer: (_sid, next) => {
        state.offer = next;
      },
      openHostEditor: (x) => calls.push(["editor", x.id]),
      vaultLocked: () => false,
      openVaultUnlock: () => calls.push(["unlock"]),
      updateHost: async (x, changes, password) => {
        calls.push(["update", x.id, changes, password]);
      },
      isVaultLockedError: (e) => e instanceof Error && e.name === "VaultLockedError",
      ...o,
    };
    return { id, state, calls, deps };
  }

  it.each([
    [{ kind: "useKeyFile", path: "/k/id", name: "id" }, host(), { authType: "private_key", privateKeyPath: "/k/id", removeVaultKeyId: true }],
    [{ kind: "useKeyFile", path: "/k/id", name: "id" }, host({ authType: "key_and_password" }), { authType: "key_and_password", privateKeyPath: "/k/id", removeVaultKeyId: true }],
    [{ kind: "useAgent" }, host({ authType: "private_key" }), { authType: "agent" }],
  ] as [AuthOffer, SignInHost, object][])("%j updates the host", async (offer, h, changes) => {
    const { id, state, calls, deps } = setup(offer, h);
    expect(await acceptAuthOffer(id, deps)).toBeNull();
    expect(calls).toEqual([["update", "h1", changes, undefined]]);
    expect(state.offer).toBeNull();
  });

  it("review opens the editor and dismisses for this session only", async () => {
    const { id, state, calls, deps } = setup({ kind: "reviewKey", path: "/k", name: "k" });
    expect(await acceptAuthOffer(id, deps)).toBeNull();
    expect(calls).toEqual([["editor", "h1"]]);
    expect(state.offer).toBeNull();
    expect(readOfferOptOuts()).toEqual([]);
  });

  it("saves the typed password once", async () => {
    const { id, state, calls, deps } = setup({ kind: "savePassword", keepKey: true }, host({ authType: "private_key" }));
    keepTypedPassword(id, "pw1");
    expect(await acceptAuthOffer(id, deps)).toBeNull();
    expect(calls).toEqual([["update", "h1", { authType: "key_and_password" }, "pw1"]]);
    expect(state.offer).toBeNull();
    expect(hasTypedPassword(id)).toBe(false);
  });

  it("a locked vault asks to unlock and keeps the password", async () => {
    const { id, state, calls, deps } = setup({ kind: "savePassword" }, host(), { vaultLocked: () => true });
    keepTypedPassword(id, "pw1");
    expect(await acceptAuthOffer(id, deps)).toBe("Unlock the vault, then press Save password again.");
    expect(calls).toEqual([["unlock"]]);
    expect(state.offer).toEqual({ kind: "savePassword" });
    expect(takeTypedPassword(id)).toBe("pw1");
  });

  it("a password no longer in memory removes the offer", async () => {
    const { id, state, deps } = setup({ kind: "savePassword" });
    expect(await acceptAuthOffer(id, deps)).toBe("The password is no longer available. Save it in the host editor instead.");
    expect(state.offer).toBeNull();
  });

  it.each([
    ["locked while saving", Object.assign(new Error("The vault is locked. Unlock it to use saved credentials."), { name: "VaultLockedError" }), "Unlock the vault, then press Save password again."],
    ["another failure", new Error("disk full"), "disk full"],
  ])("%s puts the password back and keeps the offer", async (_n, error, text) => {
    const { id, state, deps } = setup({ kind: "savePassword" }, host(), {
      updateHost: async () => {
        throw error;
      },
    });
    keepTypedPassword(id, "pw1");
    expect(await acceptAuthOffer(id, deps)).toBe(text);
    expect(state.offer).toEqual({ kind: "savePassword" });
    expect(takeTypedPassword(id)).toBe("pw1");
  });

  it("without the session or its host nothing happens", async () => {
    const { calls, deps } = setup({ kind: "useAgent" });
    expect(await acceptAuthOffer("nobody", deps)).toBeNull();
    expect(calls).toEqual([]);
  });
});

describe("memories over a session's life", () => {
  it("an exit removes only a save-password offer and forgets the password", () => {
    const id = freshSession();
    keepTypedPassword(id, "pw");
    expect(offerLifecycle.exited(id, { kind: "savePassword" })).toBeNull();
    expect(hasTypedPassword(id)).toBe(false);
    expect(offerLifecycle.exited(id, { kind: "useAgent" })).toEqual({ kind: "useAgent" });
  });
  it("a failed connect forgets the typed password", () => {
    const id = freshSession();
    keepTypedPassword(id, "pw");
    offerLifecycle.connectFailed(id);
    expect(hasTypedPassword(id)).toBe(false);
  });
});
