// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError, invokeCommand, invokeRaw, isDesktop, listenEvent, subscribeEvent, toCommandError } from "./bridge";
import { resetShellIpcForTests, type ShellEvent } from "./transport";

const TOKEN = "cd".repeat(32);
type Win = { __QUENVEL_IPC__?: unknown; __QUENVEL__?: unknown; __QUENVEL_SHELL__?: unknown };
const win = window as unknown as Win;

function withCore() {
  win.__QUENVEL_IPC__ = { token: TOKEN, window: "main" };
}

function reply(status: number, body: string) {
  return vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status }));
}

beforeEach(() => resetShellIpcForTests());
afterEach(() => {
  delete win.__QUENVEL_IPC__;
  delete win.__QUENVEL__;
  delete win.__QUENVEL_SHELL__;
  sessionStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("toCommandError", () => {
  it.each([
    ["a connection error keeps its code", { code: "dns", message: "no such host" }, "dns"],
    ["an unknown code becomes other", { code: "no_model", message: "no model" }, "other"],
  ])("%s", (_, value, code) => {
    const e = toCommandError(value) as CommandError;
    expect(e).toBeInstanceOf(CommandError);
    expect(e).toBeInstanceOf(Error);
    expect(e.name).toBe("CommandError");
    expect(e.code).toBe(code);
    expect(String(e)).toBe(value.message);
  });

  const existing = new CommandError("m", "timeout");
  it.each([
    ["a text", "EEXIST: /a already exists"],
    ["null", null],
    ["a number code", { code: 5, message: "m" }],
    ["no message", { code: "dns" }],
    ["a CommandError", existing],
  ])("passes %s unchanged", (_, value) => {
    expect(toCommandError(value)).toBe(value);
  });
});

describe("outside the desktop shell", () => {
  it("is no desktop, rejects calls with a TypeError and listens silently", async () => {
    const warn = vi.spyOn(console, "warn");
    expect(isDesktop()).toBe(false);
    const e = await invokeCommand("take_launch_args").catch((x: unknown) => x);
    expect(e).toBeInstanceOf(TypeError);
    expect(e).not.toBeInstanceOf(CommandError);
    const stop = await listenEvent("launch-args", () => {});
    stop();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("invokeCommand through the core's IPC", () => {
  it("posts the arguments and decodes the answer", async () => {
    withCore();
    const fetch = reply(200, '{"ok":true}');
    vi.stubGlobal("fetch", fetch);
    expect(isDesktop()).toBe(true);
    await expect(invokeCommand("resize_pty", { sessionId: "s", cols: 80, rows: undefined })).resolves.toEqual({ ok: true });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/ipc/resize_pty");
    expect(init.body).toBe('{"sessionId":"s","cols":80}');
    expect((init.headers as Record<string, string>).Authorization).toBe(`Bearer ${TOKEN}`);
  });

  it("keys of shell commands are encoded; null answers stay null", async () => {
    withCore();
    const fetch = reply(200, "null");
    vi.stubGlobal("fetch", fetch);
    await expect(invokeCommand("plugin:window|close")).resolves.toBeNull();
    expect(fetch.mock.calls[0]![0]).toBe("/ipc/plugin%3Awindow%7Cclose");
  });

  it.each([
    ["an error text stays a string", '"Session is not connected"', "Session is not connected"],
    ["a connection error becomes a CommandError", '{"code":"refused","message":"refused"}', new CommandError("refused", "refused")],
  ])("%s", async (_, body, expected) => {
    withCore();
    vi.stubGlobal("fetch", reply(400, body));
    const e = await invokeCommand("create_ssh_session", {}).catch((x: unknown) => x);
    expect(e).toEqual(expected);
    if (expected instanceof CommandError) expect((e as CommandError).code).toBe("refused");
  });

  it("a raw call sends the bytes and its header, and rejects with the text unchanged", async () => {
    withCore();
    const fetch = reply(400, '"Missing x-session-id"');
    vi.stubGlobal("fetch", fetch);
    const bytes = new Uint8Array([0, 255]);
    await expect(invokeRaw("send_terminal_binary", bytes, { headers: { "x-session-id": "s1" } })).rejects.toBe(
      "Missing x-session-id",
    );
    const init = fetch.mock.calls[0]![1] as RequestInit;
    expect(init.body).toBe(bytes);
    const headers = init.headers as Record<string, string>;
    expect(headers["x-session-id"]).toBe("s1");
    expect(headers["Content-Type"]).toBe("application/octet-stream");
  });

  it("without the IPC object uses the global API object's invoke", async () => {
    const apiInvoke = vi.fn(async () => Promise.reject({ code: "dns", message: "m" }));
    win.__QUENVEL__ = { core: { invoke: apiInvoke } };
    expect(isDesktop()).toBe(true);
    const e = await invokeCommand("create_ssh_session", { host: "h" }).catch((x: unknown) => x);
    expect(apiInvoke).toHaveBeenCalledWith("create_ssh_session", { host: "h" });
    expect((e as CommandError).code).toBe("dns");
  });
});

describe("listenEvent", () => {
  it("falls back to the global API object's listen and hands over the payload alone", async () => {
    let handler: ((e: ShellEvent) => void) | undefined;
    const unlisten = vi.fn();
    win.__QUENVEL__ = {
      event: {
        listen: vi.fn(async (_: string, h: (e: ShellEvent) => void) => {
          handler = h;
          return unlisten;
        }),
      },
    };
    const got: unknown[] = [];
    const stop = await listenEvent("transfer-progress", (p) => got.push(p));
    handler?.({ event: "transfer-progress", payload: { id: "t" } });
    expect(got).toEqual([{ id: "t" }]);
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it("warns inside the desktop shell when no listen works", async () => {
    win.__QUENVEL_SHELL__ = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const stop = await listenEvent("acp-log", () => {});
    expect(typeof stop).toBe("function");
    expect(warn).toHaveBeenCalledOnce();
    expect(warn.mock.calls[0][0]).toBe("Could not listen for acp-log");
  });

  it("a holder that stops before the subscription is made ends it as it arrives", async () => {
    let handler: ((e: ShellEvent) => void) | undefined;
    let resolve: ((u: () => void) => void) | undefined;
    const unlisten = vi.fn();
    win.__QUENVEL__ = {
      event: {
        listen: (_: string, h: (e: ShellEvent) => void) => {
          handler = h;
          return new Promise<() => void>((r) => (resolve = r));
        },
      },
    };
    const callback = vi.fn();
    const stop = subscribeEvent("pty-output-s1", callback);
    await vi.waitFor(() => expect(resolve).toBeDefined());
    stop();
    resolve?.(unlisten);
    await vi.waitFor(() => expect(unlisten).toHaveBeenCalledOnce());
    handler?.({ event: "pty-output-s1", payload: "late" });
    expect(callback).not.toHaveBeenCalled();
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });
});
