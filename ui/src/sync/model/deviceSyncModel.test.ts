// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MailboxError, randomBytes } from "./mailboxClient";
import { categoryOf, conflictLabel, dataSignature, defaultDeviceName, describeRestore, guardCategoryOf, heldByCategory, missingDataPrompt, relativeTime, syncErrorText, valueHash } from "./deviceSyncModel";
import type { HeldGroup } from "./syncEngine";

describe("device sync records", () => {
  it.each([
    ["host:h1", "hosts"],
    ["snippet:s", "snippets"],
    ["setting:connection", "settings"],
    ["vault-item:i1", "vault"],
    ["vault-host:h1", "vault"],
    ["vault-apikey:openai", "vault"],
    ["vault-item:team-x", null],
    ["agents:d1", null],
    ["agent-reply:x", null],
  ])("%s is in %s", (key, category) => {
    expect(categoryOf(key)).toBe(category);
  });

  it("hashes values by their canonical JSON under the device's key", () => {
    const key = randomBytes(32);
    expect(valueHash(key, { b: 1, a: 2 })).toBe(valueHash(key, { a: 2, b: 1 }));
    expect(valueHash(key, 1)).toHaveLength(24);
    expect(valueHash(randomBytes(32), 1)).not.toBe(valueHash(key, 1));
    expect(dataSignature(key, { x: 1, y: 2 })).toBe(dataSignature(key, { y: 2, x: 1 }));
    expect(dataSignature(key, { x: 1, y: 2 })).not.toBe(dataSignature(key, { x: 1, y: 3 }));
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "Linux PC"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", "Linux PC"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", "Android phone"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPhone"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows PC"],
    ["curl/8", "This device"],
  ])("names %s %s", (ua, name) => {
    expect(defaultDeviceName(ua)).toBe(name);
  });

  it.each([
    ["network", "Could not reach the mailbox. Check the address and your connection."],
    ["clock", "This computer's clock is off by more than 5 minutes. Correct it and try again."],
    ["no_signatures", "The mailbox server cannot check signatures. See the mailbox setup help."],
    ["rate_limited", "The mailbox is busy. Try again in a minute."],
    ["forbidden", "server text"],
  ])("tells a failure with code %s as %j", (code, text) => {
    expect(syncErrorText(new MailboxError(400, code, "server text"))).toBe(text);
  });
});

describe("device sync texts", () => {
  it.each([
    ["vault-item:1", { name: "Prod DB" }, undefined, "Vault item “Prod DB”"],
    ["vault-item:1", {}, undefined, "A vault item"],
    ["vault-host:h", {}, "web-1", "Saved credentials of web-1"],
    ["vault-host:h", {}, undefined, "Saved host credentials"],
    ["vault-apikey:openai", "sk", undefined, "API key openai"],
    ["host:h", { name: "web-1" }, undefined, "Host web-1"],
    ["host:h", null, undefined, "A host"],
    ["snippet:s", { title: "Uptime" }, undefined, "Snippet Uptime"],
    ["snippet:s", {}, undefined, "A snippet"],
    ["setting:connection", {}, undefined, "Settings: connection"],
  ])("labels a conflict on %s", (key, value, host, label) => {
    expect(conflictLabel(key, value, host)).toBe(label);
  });

  const group = (category: string, n: number): HeldGroup => ({ category, keys: Array.from({ length: n }, (_, i) => `${category}:${i}`), total: n, reason: "mass" });

  it.each([
    [[group("hosts", 1)], "1 host is missing on this device. Restore it from your synced devices, or delete it everywhere?", "1 host will be"],
    [[group("hosts", 3), group("snippets", 1)], "3 hosts and 1 snippet are missing on this device. Restore them from your synced devices, or delete them everywhere?", "3 hosts and 1 snippet will be"],
    [[group("vault", 2), group("settings", 1)], "2 vault entries and 1 settings group are missing", "2 vault entries and 1 settings group will be"],
    [[group("vault", 1), group("settings", 1)], "1 vault entry and 1 settings group are missing on this device. Restore them", "1 vault entry"],
  ])("asks about %j", (held, start, confirm) => {
    const p = missingDataPrompt(held);
    expect(p.title).toBe("Missing on this device");
    expect(p.message.startsWith(start)).toBe(true);
    expect(p.message.endsWith("everywhere? Until you choose, nothing is deleted on your other devices.")).toBe(true);
    expect(p.confirmMessage.startsWith(confirm)).toBe(true);
    expect(p.confirmMessage.endsWith(" will be deleted on all your synced devices.")).toBe(true);
  });

  it("holds a host's saved credentials with the hosts and names each held key by its own category", () => {
    expect(["host:h1", "vault-host:h1", "vault-item:i1", "snippet:s"].map(guardCategoryOf)).toEqual(["hosts", "hosts", "vault", "snippets"]);
    const held: HeldGroup[] = [{ category: "hosts", keys: ["host:h1", "vault-host:h1", "host:h2"], total: 3, reason: "startup-empty" }];
    expect(heldByCategory(held)).toEqual([
      { category: "hosts", keys: ["host:h1", "host:h2"], total: 3, reason: "startup-empty" },
      { category: "vault", keys: ["vault-host:h1"], total: 3, reason: "startup-empty" },
    ]);
    expect(missingDataPrompt(heldByCategory(held)).message.startsWith("2 hosts and 1 vault entry are missing on this device.")).toBe(true);
  });

  it("describes a restore", () => {
    expect(describeRestore({ hosts: 3, snippets: 0, vault: 1 })).toBe("Added 3 hosts, 1 vault entry from your synced devices.");
    expect(describeRestore({ hosts: 0 })).toBe("Nothing was missing: everything in sync is already on this computer.");
  });

  it.each([
    [undefined, "never"],
    [44_000, "just now"],
    [45_000, "1 min ago"],
    [59 * 60_000, "59 min ago"],
    [60 * 60_000, "1h ago"],
    [23 * 3_600_000, "23h ago"],
  ])("shows a device seen %s ms ago as %s", (ago, text) => {
    const now = Date.UTC(2026, 11, 16, 12);
    expect(relativeTime(ago === undefined ? undefined : now - ago, now)).toBe(text);
  });

  it("shows an older time as its month and day", () => {
    expect(relativeTime(Date.UTC(2026, 10, 3, 12), Date.UTC(2026, 11, 16, 12))).toBe("Nov 3");
  });
});
