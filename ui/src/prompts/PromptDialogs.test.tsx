import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { PromptDialogs } from "./PromptDialogs";
import { PromptCenter } from "./prompts";
import type { AuthPromptPayload } from "./model";
import { forgetSession, takeTypedPassword } from "../ssh/memory";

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
    expect(container.querySelector("h2")?.textContent).toBe("Password required");
    expect(container.textContent).toContain("root@web:2222");
    expect(container.querySelector("label span")?.textContent).toBe("Password");
    await act(async () => (container!.querySelector("button") as HTMLButtonElement).click());
    // The second prompt is now shown, with an empty form.
    expect((container.querySelector("input") as HTMLInputElement).value).toBe("");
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
});
