import { describe, expect, it } from "vitest";
import {
  checkPreviewPort,
  normalizePreviewAddress,
  normalizePreviewPath,
  portFieldText,
  portPreviewTitle,
  previewDevice,
  rememberPreview,
  reusableForward,
  screenshotAttachment,
} from "./preview";
import type { Forward } from "../../forwards/model/tunnels";

describe("preview addresses", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    [" localhost:5173 ", "http://localhost:5173"],
    ["HTTPS://x.example", "HTTPS://x.example"],
    ["svn+ssh://h/x", "svn+ssh://h/x"],
    ["1http://x", "http://1http://x"],
    ["127.0.0.1:3000/a", "http://127.0.0.1:3000/a"],
  ])("address %j becomes %j", (typed, want) => expect(normalizePreviewAddress(typed)).toBe(want));

  it.each([
    [undefined, "/"],
    ["", "/"],
    [" / ", "/"],
    ["api", "/api"],
    ["/admin", "/admin"],
  ])("path %j becomes %j", (typed, want) => expect(normalizePreviewPath(typed)).toBe(want));

  it("keeps five digits in the port field and checks the range", () => {
    expect(portFieldText("3a0-0 0x12")).toBe("30001");
    for (const bad of [0, 70000, 65536, 1.5, NaN]) expect(checkPreviewPort(bad)).toBe("Ports are between 1 and 65535.");
    for (const ok of [1, 8080, 65535]) expect(checkPreviewPort(ok)).toBeNull();
  });
});

describe("preview forwards, titles and settings", () => {
  const fwd = (o: Partial<Forward>): Forward => ({
    id: "f", sessionId: "s1", kind: "local", localPort: 40000, localHost: "127.0.0.1", remoteHost: "localhost", remotePort: 3000, savedId: null, ...o,
  });

  it("reuses a local forward of the session to the port, loopback names being equal", () => {
    const list = [fwd({ id: "remote", kind: "remote" }), fwd({ id: "other", sessionId: "s2" }), fwd({ id: "ok" })];
    expect(reusableForward(list, "s1", "127.0.0.1", 3000)?.id).toBe("ok");
    expect(reusableForward(list, "s1", "::1", 3000)?.id).toBe("ok");
    expect(reusableForward(list, "s1", "LOCALHOST", 3000)?.id).toBe("ok");
    expect(reusableForward(list, "s1", "db.internal", 3000)).toBeNull();
    expect(reusableForward(list, "s1", "localhost", 3001)).toBeNull();
    expect(reusableForward([fwd({ remoteHost: "db" })], "s1", "DB", 3000)?.id).toBe("f");
  });

  it("titles a port preview with the name, the port and a path other than /", () => {
    expect(portPreviewTitle("web1", 8080, "/")).toBe("web1:8080");
    expect(portPreviewTitle("web1", 8080, "/admin")).toBe("web1:8080/admin");
    expect(portPreviewTitle(null, 3000, "/")).toBe("server:3000");
  });

  it("remembers the size and the host's last port, without a path of /", () => {
    const prev = { device: "phone", recent: { h0: { port: 1 } }, other: 1 };
    expect(rememberPreview(prev, "tablet")).toEqual({ device: "tablet", recent: { h0: { port: 1 } }, other: 1 });
    expect(rememberPreview(prev, "desktop", { hostId: "h1", port: 3000, path: "/" }).recent).toEqual({ h0: { port: 1 }, h1: { port: 3000 } });
    expect(rememberPreview(undefined, "desktop", { hostId: "h1", port: 80, path: "api" }).recent).toEqual({ h1: { port: 80, path: "/api" } });
  });

  it("falls back to the first device and builds the Viruz attachment", () => {
    expect(previewDevice("nope").id).toBe("desktop");
    expect(previewDevice("phone-small")).toMatchObject({ width: 360, height: 740 });
    expect(screenshotAttachment({ path: "/d/p.png", url: "http://127.0.0.1:3000/", width: 640, height: 400, attach: true })).toEqual({
      label: "Screenshot of http://127.0.0.1:3000/ (640x400)",
      text: "Screenshot of the web page http://127.0.0.1:3000/, 640x400 pixels, saved at /d/p.png.",
      image: { path: "/d/p.png", mimeType: "image/png" },
    });
  });
});
