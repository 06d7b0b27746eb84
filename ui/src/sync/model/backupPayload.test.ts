// @vitest-environment node
// The backup's payload: what goes in and what comes out filtered, sealing with and without gzip,
// the change hash against Node's HKDF and HMAC, and the restore plans of both modes.
import { createHmac, hkdfSync } from "node:crypto";
import { describe, expect, it } from "vitest";
import { LABELS, canonicalJson, toBase64url, utf8 } from "./encoding";
import { MailboxError } from "./mailboxClient";
import {
  DECRYPT_FAILED,
  PAYLOAD_BLOCK,
  buildPayload,
  changeHash,
  errorText,
  openPayload,
  planCloudRestore,
  platformCodec,
  readPayload,
  sealPayload,
  summarizePayload,
  type BackupPayload,
  type HereData,
} from "./backupPayload";
import type { SavedHost } from "../../hosts/model/normalise";

const dataKey = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const host = (id: string, address: string, extra: Record<string, unknown> = {}) => ({ id, name: id, host: address, port: 22, username: "root", ...extra });

function payload(): BackupPayload {
  return buildPayload(
    {
      hosts: [host("h1", "alpha.example", { password: "hunter2", privateKey: "KEY", group: "Prod" }), host("h2", "beta.example")],
      snippets: [{ id: "s1", title: "Uptime", launchCommand: "uptime" }],
      settings: { theme: "dark" },
      workspaces: [{ id: "w1", name: "Main", layoutMode: "tabs", sessionIds: ["live-1"], activeSessionId: "live-1" }],
      activeWorkspaceId: "w1",
      localProjects: [{ path: "/srv/app", lastOpenedAt: 1 }],
      vault: {
        hosts: { h1: { password: "hunter2" } },
        apiKeys: { openai: "sk-1" },
        items: [{ id: "pw-1", kind: "password", name: "db", password: "p" }],
        sync: { "device-sync.identity": "x", "cloud-backup.pending": "y", "cloud-backup.state": "z", "teams.t1": "k" },
      },
    },
    new Date("2026-01-02T03:04:05Z"),
  );
}

describe("payload", () => {
  it("leaves out host secrets, sessions and the keys that must not travel", () => {
    const p = payload();
    expect(p.hosts[0]).not.toHaveProperty("password");
    expect(p.hosts[0]).not.toHaveProperty("privateKey");
    expect(p.workspaces[0]).toMatchObject({ sessionIds: [] });
    expect(p.workspaces[0]).not.toHaveProperty("activeSessionId");
    expect(p.vault.sync).toEqual({ "cloud-backup.state": "z", "teams.t1": "k" });
    expect(summarizePayload(p)).toMatchObject({ hosts: 2, groups: 1, snippets: 1, hostCredentials: 1, vaultItems: 1, apiKeys: 1, workspaces: 1, projects: 1, keyGroups: ["cloud-backup", "teams"] });
  });

  it("is sealed for its version, padded to whole kilobytes, and opens with and without gzip", async () => {
    const p = payload();
    const plain = await sealPayload(dataKey, p, 3, {}, 1000);
    expect(plain.meta).toEqual({ format: 1, createdAt: 1000, compression: "none" });
    // "1." nonce "." sealed: the sealed part is whole blocks and the 16-byte tag.
    const sealedBytes = Buffer.from(plain.data.split(".")[2], "base64url").length - 16;
    expect(sealedBytes % PAYLOAD_BLOCK).toBe(0);
    // A system without decompression still opens an uncompressed backup.
    expect(await openPayload(dataKey, plain.meta, plain.data, 3, {})).toEqual(p);
    const codec = platformCodec();
    const zipped = await sealPayload(dataKey, p, 3, codec);
    expect(zipped.meta.compression).toBe("gzip");
    expect(await openPayload(dataKey, zipped.meta, zipped.data, 3, codec)).toEqual(p);
    await expect(openPayload(dataKey, zipped.meta, zipped.data, 3, {})).rejects.toThrow("This system cannot unpack the backup.");
    // Another version, another key, changed meta: nothing opens.
    await expect(openPayload(dataKey, plain.meta, plain.data, 4, {})).rejects.toThrow(DECRYPT_FAILED);
    await expect(openPayload(new Uint8Array(32), plain.meta, plain.data, 3, {})).rejects.toThrow(DECRYPT_FAILED);
    await expect(openPayload(dataKey, { ...plain.meta, createdAt: 1001 }, plain.data, 3, {})).rejects.toThrow(DECRYPT_FAILED);
    await expect(openPayload(dataKey, { ...plain.meta, compression: "zstd" }, plain.data, 3, {})).rejects.toThrow(DECRYPT_FAILED);
    await expect(openPayload(dataKey, { ...plain.meta, format: 2 }, plain.data, 3, {})).rejects.toThrow("This backup was made by a newer version of Quenvel.");
  });

  it("has a change hash from Node's HKDF and HMAC that ignores the time", () => {
    const p = payload();
    const key = Buffer.from(hkdfSync("sha256", dataKey, utf8(LABELS.backup), utf8(LABELS.changeHashInfo), 32));
    const want = createHmac("sha256", key).update(canonicalJson({ ...p, createdAt: "" })).digest().subarray(0, 18);
    expect(changeHash(dataKey, p)).toBe(toBase64url(want));
    expect(changeHash(dataKey, { ...p, createdAt: "2030-01-01T00:00:00Z" })).toBe(changeHash(dataKey, p));
    expect(changeHash(dataKey, { ...p, settings: { theme: "light" } })).not.toBe(changeHash(dataKey, p));
  });

  it.each([
    ["a list", [], "The backup is damaged."],
    ["another app", { app: "other", kind: "cloud-backup", version: 1 }, "This is not a Quenvel cloud backup."],
    ["a newer version", { app: "quenvel", kind: "cloud-backup", version: 2 }, "This backup was made by a newer version of Quenvel. Update Quenvel and try again."],
  ])("refuses %s", (_name, value, text) => {
    expect(() => readPayload(value)).toThrow(text);
  });

  it("keeps only well-formed entries of a downloaded payload", () => {
    const read = readPayload({
      app: "quenvel",
      kind: "cloud-backup",
      version: 1,
      hosts: [host("ok", "a"), { id: 1, host: "b" }, { id: "no-host" }, "text"],
      snippets: [{ id: "s", launchCommand: "ls" }, { id: "s2" }],
      workspaces: [{ id: "w", name: "W", layoutMode: "tabs" }, { id: "w2", name: "W2" }],
      localProjects: [{ path: "/a" }, { path: "  " }],
      vault: { apiKeys: { a: "1", b: 2 }, sync: { "x.y": "1", "x.z": {} } },
      sync: { v: 1, space: { kind: "team" } },
    });
    expect(read.hosts.map((h) => h.id)).toEqual(["ok"]);
    expect(read.snippets.map((s) => s.id)).toEqual(["s"]);
    expect(read.workspaces.map((w) => w.id)).toEqual(["w"]);
    expect(read.localProjects).toEqual([{ path: "/a" }]);
    expect(read.vault.apiKeys).toEqual({ a: "1" });
    expect(read.vault.sync).toEqual({ "x.y": "1" });
    expect(read).not.toHaveProperty("sync");
  });
});

describe("restore plan", () => {
  const backup = () =>
    readPayload({
      ...payload(),
      workspaces: [{ id: "w1", name: "Main", layoutMode: "tabs", sessionIds: [] }],
      localProjects: [{ path: "/srv/app/" }, { path: "/srv/new" }],
      vault: { ...payload().vault, sync: { "cloud-backup.state": "z", "teams.t1": "k", "teams.t2": "other", "device-sync.space": "s" } },
    });
  const here = (): HereData => ({
    hosts: [host("mine", "gamma.example"), host("h2-here", "beta.example")] as SavedHost[],
    snippets: [{ id: "s-here", title: "Uptime", launchCommand: "uptime" }],
    workspaces: [
      { id: "busy", name: "Busy", layoutMode: "tabs", sessionIds: ["s1"] },
      { id: "idle", name: "Idle", layoutMode: "tabs", sessionIds: [] },
    ],
    activeWorkspaceId: "busy",
    localProjects: [{ path: "/SRV/APP" }],
    vault: { hosts: {}, apiKeys: { openai: "mine" }, items: [], sync: { "teams.t2": "here" } },
  });

  it("in merge mode adds what is missing, skips hosts here by address and keeps the settings", () => {
    const plan = planCloudRestore(backup(), here(), "merge", false);
    expect(plan.settings).toBeUndefined();
    expect(plan.hosts.map((h) => h.id)).toEqual(["mine", "h2-here", "h1"]);
    expect(plan.snippets.map((s) => s.id)).toEqual(["s-here"]);
    expect(plan.workspaces.map((w) => w.id)).toEqual(["busy", "idle", "w1"]);
    expect(plan.activeWorkspaceId).toBe("busy");
    expect(plan.localProjects.map((p) => p.path)).toEqual(["/SRV/APP", "/srv/new"]);
    // The key already here wins; backup keys stay out unless this computer keeps backing up.
    expect(plan.vault).toEqual({ hosts: { h1: { password: "hunter2" } }, apiKeys: {}, items: backup().vault.items, sync: { "teams.t1": "k" } });
    expect(plan.vaultMode).toBe("merge");
    expect(plan.counts).toMatchObject({ hostsAdded: 1, hostsSkipped: 1, snippets: 0, vaultItems: 2, apiKeys: 0, workspaces: 1, projects: 1 });
  });

  it("in replace mode takes the backup's data and keeps the workspaces with open sessions", () => {
    const plan = planCloudRestore(backup(), here(), "replace", true);
    expect(plan.settings).toEqual({ theme: "dark" });
    expect(plan.hosts.map((h) => h.id)).toEqual(["h1", "h2"]);
    expect(plan.workspaces.map((w) => w.id)).toEqual(["w1", "busy"]);
    expect(plan.activeWorkspaceId).toBe("w1");
    expect(plan.vault.sync).toEqual({ "cloud-backup.state": "z", "teams.t1": "k" });
    expect(plan.vaultMode).toBe("overwrite");
    expect(plan.counts).toMatchObject({ hostsAdded: 2, hostsRemoved: 2, hostsAfter: 2, snippets: 1, workspaces: 1, projects: 1 });
    const noWorkspaces = planCloudRestore({ ...backup(), workspaces: [] }, here(), "replace", true);
    expect(noWorkspaces.workspaces.map((w) => w.id)).toEqual(["busy", "idle"]);
    expect(noWorkspaces.activeWorkspaceId).toBe("busy");
  });
});

describe("error texts", () => {
  it.each([
    [new MailboxError(0, "network", "x"), "Could not reach the backup server. Check your connection."],
    [new MailboxError(401, "clock", "x"), "This computer's clock is off by more than 5 minutes. Correct it and try again."],
    [new MailboxError(429, "rate_limited", "x", { message: "Slow down." }), "Slow down."],
    [new MailboxError(429, "rate_limited", "x", {}), "Too many requests. Wait a while and try again."],
    [new MailboxError(401, "bad_code", "x", { attemptsLeft: 1 }), "That code is wrong or has expired (1 try left)."],
    [new MailboxError(401, "bad_code", "x", { attemptsLeft: 4 }), "That code is wrong or has expired (4 tries left)."],
    [new MailboxError(401, "bad_code", "x", { attemptsLeft: 0 }), "That code is wrong or has expired. Request a new one."],
    [new MailboxError(401, "bad_token", "x"), "The email check expired. Request a new code."],
    [new MailboxError(200, "not_mailbox", "x"), "That address is not a Quenvel mailbox."],
    [new MailboxError(404, "not_found", "There is no backup for this email address"), "There is no cloud backup for this email address."],
    [new MailboxError(404, "not_found", "No such endpoint"), "No such endpoint"],
    [new Error("plain"), "plain"],
  ])("%o reads %j", (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});
