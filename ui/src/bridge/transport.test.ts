// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { resetShellIpcForTests, shellIpc } from "./transport";

const TOKEN = "ab".repeat(32);

afterEach(() => {
  resetShellIpcForTests();
  sessionStorage.clear();
  delete (window as { __QUENVEL_IPC__?: unknown }).__QUENVEL_IPC__;
  history.replaceState(null, "", "/");
});

describe("shellIpc", () => {
  it("takes the token from the address once, keeps it for the tab and strips it", () => {
    history.replaceState(null, "", `/#token=${TOKEN}`);
    expect(shellIpc()).toEqual({ token: TOKEN, window: "main" });
    expect(window.location.hash).toBe("");
    resetShellIpcForTests();
    expect(shellIpc()?.token).toBe(TOKEN);
  });

  it("prefers the token the window injected", () => {
    (window as { __QUENVEL_IPC__?: unknown }).__QUENVEL_IPC__ = { token: TOKEN, window: "preview-1" };
    expect(shellIpc()).toEqual({ token: TOKEN, window: "preview-1" });
  });

  it.each(["", "#token=xyz", `#token=${TOKEN.toUpperCase()}`, `#token=${TOKEN}0`])(
    "finds no core for %j",
    (hash) => {
      history.replaceState(null, "", `/${hash}`);
      expect(shellIpc()).toBeNull();
    },
  );
});
