// @vitest-environment node
// The pairing driver on a clock of the test's own, both sides on the test mailbox server.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { newIdentity, type PairingGrant, type SpaceSession } from "../model/recordSync";
import { newSpace } from "../model/syncForTests";
import { slotIdOf } from "../model/mailboxClient";
import { DEVICE_PAIRING_TEXTS, PAIRING_WAIT_MS, PairingDriver, type Clock, type PairingColumn } from "./pairingDriver";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

// Timers run only when the test moves the clock on.
class ManualClock implements Clock {
  t = Date.now();
  private timers: { at: number; fn: () => void; id: number }[] = [];
  private next = 0;
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => {
    this.timers.push({ at: this.t + ms, fn, id: ++this.next });
    return this.next;
  };
  clearTimeout = (id: unknown) => {
    this.timers = this.timers.filter((x) => x.id !== id);
  };
  advance(ms: number): void {
    this.t += ms;
    const due = this.timers.filter((x) => x.at <= this.t);
    this.timers = this.timers.filter((x) => x.at > this.t);
    for (const x of due) x.fn();
  }
}

function column(session?: SpaceSession): PairingColumn & { stored: PairingGrant[]; hosted: number; synced: number } {
  const c = {
    kind: "device" as const,
    texts: DEVICE_PAIRING_TEXTS,
    stored: [] as PairingGrant[],
    hosted: 0,
    synced: 0,
    hostSession: async () => {
      if (!session) throw new Error("Set up sync on this device first.");
      return session;
    },
    hostRole: () => "owner" as const,
    storeHost: async () => void c.hosted++,
    guestMailbox: (fromLink?: string) => fromLink ?? mailbox.url,
    storeGuest: async (_me: unknown, grant: PairingGrant) => void c.stored.push(grant),
    afterGuest: () => void c.synced++,
  };
  return c;
}

// Moves the clock on one poll at a time until the driver reaches the state.
async function until(clock: ManualClock, check: () => void, stepMs = 2_000): Promise<void> {
  await vi.waitFor(
    () => {
      try {
        check();
      } catch (e) {
        clock.advance(stepMs);
        throw e;
      }
    },
    { timeout: 20_000, interval: 10 },
  );
}

describe("the pairing driver", () => {
  it("takes host and guest through to done", async () => {
    const clock = new ManualClock();
    const hostColumn = column(await newSpace(mailbox.url, "Laptop"));
    const guestColumn = column();
    const host = new PairingDriver(hostColumn, clock);
    const guest = new PairingDriver(guestColumn, clock);
    await host.startHost();
    expect(host.status).toMatchObject({ role: "host", step: "waiting", mailboxUrl: mailbox.url });
    await guest.startGuest(host.status!.code!.toLowerCase().replace(/-/g, " "), newIdentity("Desk"));
    await until(clock, () => expect(host.status!.step).toBe("confirm"));
    await until(clock, () => expect(guest.status!.step).toBe("confirm"));
    expect(guest.status!.sas).toBe(host.status!.sas);
    expect(host.status!.joinerName).toBe("Desk");
    expect(guest.status!.mailboxHost).toBe(new URL(mailbox.url).host);

    guest.confirmGuest(true);
    expect(guest.status!.step).toBe("waiting");
    await host.confirmHost(true);
    expect([host.status!.step, hostColumn.hosted]).toEqual(["done", 1]);
    await until(clock, () => expect(guest.status!.step).toBe("done"));
    expect([guestColumn.stored.length, guestColumn.synced]).toEqual([1, 1]);
    expect(guestColumn.stored[0].space.spaceId).toBe((await hostColumn.hostSession()).state.spaceId);
  });

  it.each([
    ["the host's code expires", "host", DEVICE_PAIRING_TEXTS.expired],
    ["nobody answers the guest", "guest", DEVICE_PAIRING_TEXTS.answerTimeout],
  ])("stops when %s", async (_name, side, text) => {
    const clock = new ManualClock();
    const host = new PairingDriver(column(await newSpace(mailbox.url)), clock);
    await host.startHost();
    const guest = new PairingDriver(column(), clock);
    if (side === "guest") await guest.startGuest(host.status!.code!, newIdentity("Desk"));
    const driver = side === "host" ? host : guest;
    clock.advance(PAIRING_WAIT_MS);
    await until(clock, () => expect(driver.status!.error).toBe(text), 1_000);
  });

  it("refuses what is not a code and a device that cannot host", async () => {
    const guest = new PairingDriver(column());
    await guest.startGuest("hello, world", newIdentity("x"));
    expect(guest.status).toMatchObject({ role: "guest", error: "That is not a pairing code. It looks like 1EI1H-I1K7O-P8O2M." });
    const host = new PairingDriver(column());
    await host.startHost();
    expect(host.status!.error).toBe("Set up sync on this device first.");
  });

  it("closes the slot when the host's user sees other digits, and a newer pairing silences the older", async () => {
    const clock = new ManualClock();
    const host = new PairingDriver(column(await newSpace(mailbox.url)), clock);
    await host.startHost();
    const first = host.status!;
    await host.startHost();
    const second = host.status!;
    expect(second.code).not.toBe(first.code);
    const guest = new PairingDriver(column(), clock);
    await guest.startGuest(second.code!, newIdentity("Desk"));
    // Both users see their digits before either answers: once the host's refusal closes the
    // slot, a guest still reading it would have nothing left to read.
    await until(clock, () => expect(host.status!.step).toBe("confirm"));
    await until(clock, () => expect(guest.status!.step).toBe("confirm"));
    await host.confirmHost(false);
    expect(host.status!.error).toBe("Pairing stopped because the codes did not match. Nothing was shared.");
    expect(mailbox.slot(slotIdOf(second.code!))).toBeUndefined();
    guest.confirmGuest(false);
    expect(guest.status!.error).toBe("Pairing stopped because the codes did not match.");
    host.cancel();
    expect(host.status).toBeNull();
  });
});
