import { beforeEach, describe, expect, it, vi } from "vitest";

// The core is replaced at the bridge: each command answers from the table below.
const calls: { command: string; args: Record<string, unknown> }[] = [];
let nextPort = 41000;
vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
  invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    if (command === "web_preview_free_port") return nextPort++;
    if (command === "start_port_forward")
      return { id: "f" + calls.length, sessionId: args.sessionId, kind: "local", localPort: args.localPort, localHost: "127.0.0.1", remoteHost: args.remoteHost, remotePort: args.remotePort, savedId: null };
    if (command === "web_preview_open") return "webpreview-1";
    return null;
  },
}));

const { useTerminalStore } = await import("../../terminal/store");
const { session } = await import("../../terminal/store/fixtures");
const { forwardsStore } = await import("../../forwards/store/forwardsStore");
const { openWebPreview, previewLauncherStore } = await import("./previewStore");

const opened = () => calls.filter((c) => c.command === "web_preview_open").map((c) => c.args);
const started = () => calls.filter((c) => c.command === "start_port_forward").map((c) => c.args);

beforeEach(() => {
  calls.length = 0;
  forwardsStore.setState({ forwards: [] });
  useTerminalStore.setState({
    settings: { services: { "web-preview": true } },
    sessions: {
      web: session("web", { host: "web.example", customName: "web1", status: "connected" }),
      down: session("down", { host: "db.example", name: "db", status: "disconnected" }),
      local: session("local", { host: "localhost", username: "", status: "connected" }),
      serial: session("serial", { host: "", protocol: "serial", status: "connected" }),
    },
  });
});

describe("openWebPreview", () => {
  it("previews a local port directly, and a remote one through one reused forward", async () => {
    await openWebPreview({ kind: "port", sessionId: "local", remotePort: 3000, remoteHost: "", path: "" });
    expect(started()).toEqual([]);
    expect(opened()[0]).toMatchObject({ url: "http://localhost:3000/", width: 1280, height: 800 });

    const url = await openWebPreview({ kind: "port", sessionId: "web", remotePort: 8080, remoteHost: " ", path: "/" }, { device: "phone" });
    expect(url).toBe("http://127.0.0.1:41000/");
    expect(started()).toEqual([{ sessionId: "web", kind: "local", localPort: 41000, localHost: null, remoteHost: "localhost", remotePort: 8080, savedId: null }]);
    expect(opened()[1]).toEqual({ url, width: 390, height: 844, title: "web1:8080" });

    // The same port again, and 127.0.0.1 for localhost: the same forward.
    await openWebPreview({ kind: "port", sessionId: "web", remotePort: 8080, remoteHost: "127.0.0.1", path: "admin" });
    expect(started()).toHaveLength(1);
    expect(opened()[2]).toMatchObject({ url: "http://127.0.0.1:41000/admin", title: "web1:8080/admin" });
  });

  it("opens the system browser with the external flag", async () => {
    const url = await openWebPreview({ kind: "port", sessionId: "web", remotePort: 5000, remoteHost: "localhost", path: "" }, { external: true });
    expect(calls.at(-1)).toEqual({ command: "open_external_url", args: { url } });
    expect(opened()).toEqual([]);
  });

  it.each([
    [{ kind: "url", url: "  " }, "Enter an address."],
    [{ kind: "port", sessionId: "web", remotePort: 0, remoteHost: "", path: "" }, "Ports are between 1 and 65535."],
    [{ kind: "port", sessionId: "web", remotePort: 70000, remoteHost: "", path: "" }, "Ports are between 1 and 65535."],
    [{ kind: "port", sessionId: "gone", remotePort: 80, remoteHost: "", path: "" }, "Pick a connected SSH session."],
    [{ kind: "port", sessionId: "serial", remotePort: 80, remoteHost: "", path: "" }, "Pick a connected SSH session."],
    [{ kind: "port", sessionId: "down", remotePort: 80, remoteHost: "", path: "" }, "db is not connected."],
  ] as const)("refuses %j", async (target, text) => {
    await expect(openWebPreview(target)).rejects.toThrow(text);
    expect(opened()).toEqual([]);
  });

  it("refuses, and opens no launcher, while the service is off", async () => {
    useTerminalStore.setState({ settings: { services: {} } });
    await expect(openWebPreview({ kind: "url", url: "x.example" })).rejects.toThrow("Switch on the Web preview service first.");
    previewLauncherStore.getState().show("web");
    expect(previewLauncherStore.getState().open).toBe(false);
  });

  it("titles an address preview with the address", async () => {
    await openWebPreview({ kind: "url", url: "127.0.0.1:5173" });
    expect(opened()[0]).toMatchObject({ url: "http://127.0.0.1:5173", title: "http://127.0.0.1:5173" });
  });
});
