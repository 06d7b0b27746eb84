import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SecurityView, SecurityViewHost } from "./SecurityView";
import { useSecurityDialog } from "../store/securityDialog";
import type { HopSecurity } from "../model/prompts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const hop = (over: Partial<HopSecurity>): HopSecurity => ({
  host: "server",
  port: 22,
  kex: "curve25519-sha256",
  cipher: "chacha20-poly1305@openssh.com",
  mac: "",
  hostKeyAlgorithm: "ssh-ed25519",
  hostKeyFingerprint: "SHA256:abc",
  postQuantum: false,
  strictKex: true,
  authMethod: null,
  authNotes: [],
  ...over,
});

let root: Root | null = null;
let container: HTMLDivElement | null = null;
afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  container = null;
  delete window.__QUENVEL__;
  document.body.innerHTML = "";
});

async function render(node: React.ReactNode) {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(node));
}

function withCore(answer: (args: Record<string, unknown> | undefined) => unknown) {
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command !== "get_connection_security") throw new Error("unexpected " + command);
    const r = answer(args);
    if (r instanceof Error) throw r;
    return r;
  });
  window.__QUENVEL__ = { core: { invoke } };
  return invoke;
}

const view = () => document.querySelector("[data-security-view]")!;
const rows = (section: Element) =>
  Array.from(section.querySelectorAll("dl > div")).map((d) => [d.querySelector("dt")!.textContent, d.querySelector("dd")!.textContent]);

describe("security view", () => {
  it("in a browser preview asks nothing and says details are not available", async () => {
    await render(<SecurityView sessionId="s1" onClose={() => {}} />);
    expect(view().textContent).toContain("Details are available for sessions connected with the built-in engine.");
  });

  it("shows one section per hop, the jump host first", async () => {
    const invoke = withCore(() => ({
      hops: [
        hop({ host: "jump", port: 2222, mac: "hmac-sha2-256-etm@openssh.com", strictKex: false, authMethod: { kind: "agent", keyType: "ssh-ed25519", fingerprint: "SHA256:k", comment: "me@box" } }),
        hop({ postQuantum: true, authMethod: { kind: "typedPassword", afterKey: false }, authNotes: ["The saved key was refused."] }),
      ],
    }));
    await render(<SecurityView sessionId="s1" session={{ username: "ann", host: "server", status: "connected" }} onClose={() => {}} />);
    expect(invoke).toHaveBeenCalledWith("get_connection_security", { sessionId: "s1" });
    expect(document.body.textContent).toContain("ann@server");
    const sections = Array.from(view().querySelectorAll("section"));
    expect(sections.map((s) => s.querySelector("h3")!.textContent)).toEqual(["Jump host 1", "Server"]);
    expect(sections[0].textContent).toContain("jump:2222");
    expect(sections[0].textContent).toContain("Classical key exchange");
    expect(sections[1].textContent).toContain("Post-quantum key exchange");
    expect(sections[1].querySelector(".font-mono")!.textContent).toBe("server");
    expect(rows(sections[0])).toEqual([
      ["Key exchange", "curve25519-sha256"],
      ["Cipher", "chacha20-poly1305@openssh.com"],
      ["MAC", "hmac-sha2-256-etm@openssh.com"],
      ["Host key", "ssh-ed25519"],
      ["Fingerprint", "SHA256:abc"],
      ["Strict key exchange", "No"],
      ["Signed in with", "Signed in with a key from your SSH agent: me@box (ssh-ed25519 SHA256:k)."],
    ]);
    expect(rows(sections[1]).slice(2)).toEqual([
      ["MAC", "Unknown"],
      ["Host key", "ssh-ed25519"],
      ["Fingerprint", "SHA256:abc"],
      ["Strict key exchange", "Yes"],
      ["Signed in with", "Signed in with the password you typed."],
      ["Not used", "The saved key was refused."],
    ]);
  });

  it.each([
    ["null", () => null],
    ["no hops", () => ({})],
    ["an empty list", () => ({ hops: [] })],
    ["a failure", () => new Error("Session is not running")],
  ])("%s reads as not available", async (_n, answer) => {
    withCore(answer);
    await render(<SecurityView sessionId="s1" onClose={() => {}} />);
    expect(view().textContent).toContain("This session isn’t connected, or uses the System OpenSSH engine.");
  });

  it("asks again when the session's status changes", async () => {
    let n = 0;
    const invoke = withCore(() => (++n === 1 ? null : { hops: [hop({ host: "later" })] }));
    await render(<SecurityView sessionId="s1" session={{ status: "connecting" }} onClose={() => {}} />);
    expect(view().textContent).toContain("Details are available");
    await act(async () => root!.render(<SecurityView sessionId="s1" session={{ status: "connected" }} onClose={() => {}} />));
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(view().querySelector("h3")!.textContent).toBe("Server");
  });

  it("opens from the dialog store and closes with Close", async () => {
    withCore(() => ({ hops: [hop({})] }));
    await render(<SecurityViewHost />);
    expect(document.querySelector("[data-security-view]")).toBeNull();
    await act(async () => useSecurityDialog.getState().openSecurity("s9"));
    expect(view().textContent).toContain("Server");
    const close = Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Close")!;
    await act(async () => close.click());
    expect(useSecurityDialog.getState().securitySessionId).toBeNull();
    expect(document.querySelector("[data-security-view]")).toBeNull();
  });
});
