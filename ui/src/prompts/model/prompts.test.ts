import { describe, expect, it } from "vitest";
import {
  authTitle,
  describeSignIn,
  enqueue,
  fieldLabel,
  hostKeyDialog,
  removeById,
  securitySections,
  type AuthPromptPayload,
  type HopSecurity,
  type HostKeyPromptPayload,
} from "./prompts";

const hk = (over: Partial<HostKeyPromptPayload> = {}): HostKeyPromptPayload => ({
  requestId: "r1",
  sessionId: "s",
  host: "web",
  port: 2222,
  keyType: "ssh-ed25519",
  fingerprint: "SHA256:x",
  status: "new",
  knownHostsPath: "/h/.ssh/known_hosts",
  line: null,
  knownTypes: [],
  ...over,
});

const auth = (over: Partial<AuthPromptPayload> = {}): AuthPromptPayload => ({
  requestId: "a1",
  sessionId: "s",
  host: "web",
  port: 22,
  username: "root",
  name: "",
  instructions: "",
  fields: [{ text: "Password: ", echo: false }],
  kind: "password",
  notes: [],
  ...over,
});

describe("prompt queues", () => {
  it("keeps arrival order and removes a closed prompt wherever it is", () => {
    let q = enqueue([], hk({ requestId: "a" }));
    q = enqueue(q, hk({ requestId: "b" }));
    q = enqueue(q, { ...hk(), requestId: "" });
    expect(q.map((p) => p.requestId)).toEqual(["a", "b"]);
    expect(removeById(q, "b").map((p) => p.requestId)).toEqual(["a"]);
    expect(removeById(q, "zz")).toHaveLength(2);
  });
});

describe("host-key dialog", () => {
  it("words each status", () => {
    const n = hostKeyDialog(hk());
    expect(n.title).toBe("Trust this host?");
    expect(n.rows[0]).toEqual({ label: "Host", value: "web:2222" });
    expect(n.buttons.map((b) => b.answer)).toEqual([false, true]);
    const c = hostKeyDialog(hk({ status: "changed", port: 22, line: 4 }));
    expect(c.text.startsWith("web presented a different key")).toBe(true);
    expect(c.footnote).toContain("remove line 4 of /h/.ssh/known_hosts");
    expect(c.buttons).toEqual([{ label: "OK", tone: "primary", answer: null }]);
    const o = hostKeyDialog(hk({ status: "other-types", knownTypes: [] }));
    expect(o.text).toContain("but only other keys are saved");
    expect(o.footnote).toContain("(line ? of /h/.ssh/known_hosts)");
  });
});

describe("sign-in dialog", () => {
  it("titles and labels", () => {
    expect(authTitle(auth())).toBe("Password required");
    expect(authTitle(auth({ fields: [{ text: "Password: ", echo: true }] }))).toBe("Verification required");
    expect(authTitle(auth({ name: "OTP" }))).toBe("OTP");
    expect(fieldLabel("Verification code: ")).toBe("Verification code");
    expect(fieldLabel("  ")).toBe("Response");
  });
});

describe("security view", () => {
  const hop = (over: Partial<HopSecurity>): HopSecurity => ({
    host: "h",
    port: 22,
    kex: "",
    cipher: "aes256-ctr",
    mac: "hmac-sha2-256-etm@openssh.com",
    hostKeyAlgorithm: "ssh-ed25519",
    hostKeyFingerprint: "SHA256:y",
    postQuantum: false,
    strictKex: true,
    authMethod: null,
    authNotes: [],
    ...over,
  });
  it("heads jump hosts and the server, with unknown values and notes", () => {
    const s = securitySections([hop({ port: 2222 }), hop({ authMethod: { kind: "none" }, authNotes: ["n"] })]);
    expect(s.map((x) => x.heading)).toEqual(["Jump host 1", "Server"]);
    expect(s[0].host).toBe("h:2222");
    expect(s[1].host).toBe("h");
    expect(s[0].rows[0]).toEqual({ label: "Key exchange", value: "Unknown" });
    expect(s[0].badge.text).toBe("Classical key exchange");
    expect(s[1].rows.slice(-2)).toEqual([
      { label: "Signed in with", value: "The server let you in without a key or password." },
      { label: "Not used", value: "n" },
    ]);
  });
  it("describes sign-in methods", () => {
    expect(describeSignIn({ kind: "unknown" }).short).toBe("Unknown");
    expect(describeSignIn({ kind: "agent", keyType: "ED25519", fingerprint: "SHA256:z", comment: "me" }).detail).toBe(
      "Signed in with a key from your SSH agent: me (ED25519 SHA256:z).",
    );
    expect(describeSignIn({ kind: "typedPassword", afterKey: true }).short).toBe("Key + password");
  });
});
