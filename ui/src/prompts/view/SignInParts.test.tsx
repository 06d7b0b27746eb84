import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthOfferBanner, SignInChip } from "./SignInParts";
import { useSecurityDialog } from "../store/securityDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function render(node: React.ReactNode) {
  const el = document.createElement("div");
  document.body.append(el);
  root = createRoot(el);
  await act(async () => root!.render(node));
  return el;
}
const button = (el: Element, text: string) => Array.from(el.querySelectorAll("button")).find((b) => b.textContent === text)!;

describe("sign-in chip", () => {
  it("shows the short description, explains it and opens the security view", async () => {
    const el = await render(
      <SignInChip sessionId="s1" authMethod={{ kind: "defaultKey", name: "id_rsa", path: "/h/.ssh/id_rsa", keyType: "RSA", fingerprint: "SHA256:f" }} />,
    );
    const chip = el.querySelector("[data-sign-in-chip]")!;
    expect(chip.textContent).toBe("Key: id_rsa");
    expect(chip.getAttribute("title")).toBe("Signed in with the key file /h/.ssh/id_rsa (RSA SHA256:f).");
    await act(async () => (chip as HTMLButtonElement).click());
    expect(useSecurityDialog.getState().securitySessionId).toBe("s1");
  });
});

describe("offer banner", () => {
  it("shows only while connected, with its texts and three buttons", async () => {
    const onAccept = vi.fn(async () => null);
    const onDismiss = vi.fn();
    const props = { offer: { kind: "useAgent" } as const, hostLabel: "web", onAccept, onDismiss };
    let el = await render(<AuthOfferBanner {...props} connected={false} />);
    expect(el.textContent).toBe("");
    await act(async () => root!.unmount());
    el = await render(<AuthOfferBanner {...props} connected />);
    expect(el.textContent).toContain("Signed in with your SSH agent. Use the agent for web?");
    await act(async () => button(el, "Use SSH agent").click());
    expect(onAccept).toHaveBeenCalledOnce();
    await act(async () => button(el, "Don’t ask for this host").click());
    await act(async () => button(el, "Not now").click());
    expect(onDismiss.mock.calls).toEqual([[true], [false]]);
  });

  it("shows what went wrong when accepting fails", async () => {
    const el = await render(
      <AuthOfferBanner
        offer={{ kind: "savePassword" }}
        hostLabel="web"
        connected
        onAccept={async () => "Unlock the vault, then press Save password again."}
        onDismiss={() => {}}
      />,
    );
    await act(async () => button(el, "Save password").click());
    expect(el.textContent).toContain("Unlock the vault, then press Save password again.");
  });
});
