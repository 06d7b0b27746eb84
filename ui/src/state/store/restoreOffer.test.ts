// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import type { BackupInfo } from "./persistence";
import { OFFERED_KEY, offerRestore, type OfferDeps } from "./restoreOffer";

const b = (name: string, savedAt: number, hostCount: number, hostNames: string[] = []): BackupInfo => ({ name, savedAt, source: "startup", hostCount, hostNames });

function deps(backups: BackupInfo[], answer: string | null, over: Partial<OfferDeps> = {}) {
  const d: OfferDeps = {
    savedHosts: () => [],
    listBackups: async () => backups,
    storage: localStorage,
    report: () => null,
    choose: vi.fn(async () => (answer ? { value: answer, remember: false } : null)),
    alert: vi.fn(async () => {}),
    restore: vi.fn(async () => 3),
    when: (ms) => "day " + ms,
    ...over,
  };
  return d;
}

describe("the restore offer at start", () => {
  it("offers the newest backup with hosts once, whatever the answer", async () => {
    localStorage.setItem(OFFERED_KEY, JSON.stringify(Array.from({ length: 20 }, (_, i) => "old-" + i)));
    const list = [b("empty", 9, 0), b("older", 5, 1, ["a"]), b("newest", 7, 8, ["a", "b", "c", "d", "e", "f"])];
    const d = deps(list, null);
    await offerRestore(d);
    expect(d.choose).toHaveBeenCalledWith(expect.objectContaining({ message: "Restore 8 hosts from day 7?", items: ["a", "b", "c", "d", "e", "f", "and 2 more"], cancelText: "Not now" }));
    const kept = JSON.parse(localStorage.getItem(OFFERED_KEY)!);
    expect(kept).toHaveLength(20);
    expect(kept.at(-1)).toBe("newest");
    const again = deps(list, "backup");
    await offerRestore(again);
    expect(again.choose).toHaveBeenCalledWith(expect.objectContaining({ message: "Restore 1 host from day 5?" }));
    expect(again.restore).toHaveBeenCalledWith("older");
    expect(again.alert).toHaveBeenCalledWith(expect.objectContaining({ title: "Hosts restored", message: "Restored 3 hosts from day 5." }));
    const none = deps(list, "backup");
    await offerRestore(none);
    expect(none.choose).not.toHaveBeenCalled();
  });

  it("asks nothing with saved hosts or when listing fails", async () => {
    localStorage.clear();
    for (const d of [deps([b("x", 1, 1)], null, { savedHosts: () => [{ id: "h" }] }), deps([], null, { listBackups: () => Promise.reject("down") })]) {
      await offerRestore(d);
      expect(d.choose).not.toHaveBeenCalled();
    }
  });

  it.each([
    [[b("x", 1, 2, ["a", "b"])], "Restore 2 hosts from day 1? Or get them back from your synced devices.", ["sync:secondary", "backup:primary"]],
    [[], "Get them back from your synced devices? Nothing is deleted on your other devices.", ["sync:primary"]],
  ])("offers synced devices beside %j once", async (list, message, choices) => {
    localStorage.clear();
    const fromSync = vi.fn(async () => "Added 2 hosts from your synced devices.");
    const d = deps(list, "sync", { syncOffered: () => true, restoreFromSync: fromSync });
    await offerRestore(d);
    const asked = vi.mocked(d.choose).mock.calls[0][0];
    expect(asked.message).toBe(message);
    expect(asked.choices?.map((c) => c.value + ":" + c.variant)).toEqual(choices);
    expect(d.alert).toHaveBeenCalledWith(expect.objectContaining({ title: "Hosts restored", message: "Added 2 hosts from your synced devices." }));
    const again = deps([], "sync", { syncOffered: () => true, restoreFromSync: fromSync });
    await offerRestore(again);
    expect(again.choose).not.toHaveBeenCalled();
  });
});
