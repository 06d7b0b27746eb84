import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { PromptDialogs } from "./PromptDialogs";
import { PromptCenter } from "../store/prompts";
import type { AuthPromptPayload } from "../model/prompts";
import type { PromptQueues } from "../store/prompts";
import { forgetSession, takeTypedPassword } from "../store/memory";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const auth = (id: string, notes: string[] = []): AuthPromptPayload => ({
  requestId: id,
  sessionId: "s",
  host: "web",
  port: 2222,
  username: "root",
  name: "",
  instructions: "",
  fields: [{ text: "Password: ", echo: false }],
  kind: "password",
  notes,
});

let container: HTMLDivElement | null = null;
afterEach(() => {
  container?.remove();
  container = null;
});

describe("prompt dialogs", () => {
  it("shows the first sign-in prompt, writes each note once and moves to the next", async () => {
    const notes: string[] = [];
    const center = new PromptCenter((_s, n) => notes.push(n));
    container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<PromptDialogs center={center} />));
    await act(async () => {
      center.addSignIn(auth("a", ["The saved key was refused."]));
      center.addSignIn(auth("b", ["The saved key was refused."]));
    });
    expect(notes).toEqual(["The saved key was refused."]);
    // The dialog is drawn in the kit's layer over the page, outside the shell's container.
    const dialog = () => document.querySelector('[data-prompt="sign-in"]') as HTMLElement;
    expect(dialog().getAttribute("role")).toBe("alertdialog");
    expect(dialog().querySelector("h2")?.textContent).toBe("Password required");
    expect(dialog().textContent).toContain("root@web:2222");
    expect(dialog().querySelector("label span")?.textContent).toBe("Password");
    await act(async () => (dialog().querySelector("button") as HTMLButtonElement).click());
    // The second prompt is now shown, with an empty form.
    expect((dialog().querySelector("input") as HTMLInputElement).value).toBe("");
    await act(async () => root.unmount());
  });

  it("keeps a password typed into a password dialog for the offer to save it, and nothing else", async () => {
    const center = new PromptCenter();
    const ask = (id: string, sessionId: string, over: Partial<AuthPromptPayload> = {}) => ({ ...auth(id), sessionId, ...over });
    forgetSession("p1");
    center.addSignIn(ask("1", "p1"));
    center.answerSignIn(ask("1", "p1"), ["hunter2"]);
    expect(takeTypedPassword("p1")).toBe("hunter2");

    center.answerSignIn(ask("2", "p2", { kind: "keyboard-interactive" }), ["123456"]);
    center.answerSignIn(ask("3", "p3"), null);
    center.answerSignIn(ask("4", "p4", { fields: [auth("x").fields[0], { text: "Code", echo: true }] }), ["a", "b"]);
    expect([takeTypedPassword("p2"), takeTypedPassword("p3"), takeTypedPassword("p4")]).toEqual([undefined, undefined, undefined]);

    // An empty answer forgets a kept one.
    center.answerSignIn(ask("5", "p5"), ["kept"]);
    center.answerSignIn(ask("6", "p5"), [""]);
    expect(takeTypedPassword("p5")).toBeUndefined();
  });

  it("draws the questions in the kit's alert layer: closing a host key question answers no, Enter continues with the texts", async () => {
    const answered: unknown[] = [];
    let push: (q: PromptQueues) => void = () => {};
    const stub = {
      subscribe: (l: (q: PromptQueues) => void) => ((push = l), () => {}),
      answerHostKey: (p: { requestId: string }, a: boolean) => answered.push([p.requestId, a]),
      answerSignIn: (p: { requestId: string }, a: string[] | null) => answered.push([p.requestId, a]),
    } as unknown as PromptCenter;
    const key = { requestId: "k", sessionId: "s", host: "web", port: 22, keyType: "ssh-ed25519", fingerprint: "SHA256:abc", knownHostsPath: "/k", line: null, knownTypes: [] };
    container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<PromptDialogs center={stub} />));
    await act(async () => push({ hostKeys: [{ ...key, status: "other-types" }], signIns: [] }));
    const hk = document.querySelector('[data-prompt="host-key"]') as HTMLElement;
    expect(hk.closest(".z-\\[999999\\]")).not.toBeNull();
    expect(hk.querySelector("h2")?.textContent).toBe("Unexpected host key type");
    expect(hk.textContent).toContain("Replace saved keys and connect");
    await act(async () => (hk.querySelector('button[aria-label="Close"]') as HTMLButtonElement).click());
    await act(async () => push({ hostKeys: [], signIns: [{ ...auth("v"), fields: [{ text: "Code: ", echo: true }, { text: "", echo: false }] }] }));
    const si = document.querySelector('[data-prompt="sign-in"]') as HTMLElement;
    expect(si.querySelector("h2")?.textContent).toBe("Verification required");
    expect([...si.querySelectorAll("label > span:first-child")].map((e) => e.textContent)).toEqual(["Code", "Response"]);
    expect(si.querySelectorAll('input[type="password"]')).toHaveLength(1);
    expect(si.querySelector('button[aria-label="Show answer"]')).not.toBeNull();
    expect(document.activeElement).toBe(si.querySelector("input"));
    await act(async () => (si.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(answered).toEqual([["k", false], ["v", ["", ""]]]);
    await act(async () => root.unmount());
  });
});
