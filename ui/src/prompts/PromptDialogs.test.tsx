import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { PromptDialogs } from "./PromptDialogs";
import { PromptCenter } from "./prompts";
import type { AuthPromptPayload } from "./model";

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
});
