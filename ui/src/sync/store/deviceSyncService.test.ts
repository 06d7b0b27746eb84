// The Test button's check against the test mailbox server, with the real fetch.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { useTerminalStore } from "../../terminal/store";
import { testMailbox } from "./deviceSyncService";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());
beforeEach(() => {
  mailbox.tamper.health({});
  useTerminalStore.setState({ settings: {} });
});

describe("testMailbox", () => {
  it.each([
    [{}, "The mailbox is reachable"],
    [{ api: "something-else" }, "That address is not a Quenvel mailbox."],
    [{ signatures: false }, "The mailbox runs, but it cannot check signatures on the server."],
    [{ time: Math.floor(Date.now() / 1000) - 300 }, "The mailbox works, but this computer's clock is off by several minutes."],
  ])("answers a health of %j with %j", async (health, answer) => {
    mailbox.tamper.health(health);
    const result = await testMailbox(mailbox.url).then((ok) => ok, (e: Error) => e.message);
    expect(result).toBe(answer);
  });

  it("uses the configured address when none is typed and refuses what it cannot use", async () => {
    await expect(testMailbox()).rejects.toThrow("Set the mailbox address first.");
    useTerminalStore.setState({ settings: { deviceSync: { mailboxUrl: mailbox.url } } });
    expect(await testMailbox("  ")).toBe("The mailbox is reachable");
    await expect(testMailbox("http://mailbox.example.com/")).rejects.toThrow("The mailbox address must start with https://");
  });
});
