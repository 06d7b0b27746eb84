// Device sync's service. So far the mailbox check behind the Test button and the address device
// sync uses: the one typed, else the configured one, else the build's default.
import { useTerminalStore } from "../../terminal/store";
import { MailboxClient, resolveMailboxUrl } from "../model/mailboxClient";

// The built-in default mailbox is a build setting; this build names none.
export const DEFAULT_MAILBOX_URL: string = import.meta.env.VITE_QUENVEL_MAILBOX_URL ?? "";
const CLOCK_TOLERANCE_S = 240;

export function deviceSyncMailboxUrl(address?: string): string {
  const ds = useTerminalStore.getState().settings.deviceSync as { mailboxUrl?: unknown } | undefined;
  const configured = typeof ds?.mailboxUrl === "string" ? ds.mailboxUrl : undefined;
  return resolveMailboxUrl("deviceSync", [address, configured, DEFAULT_MAILBOX_URL]);
}

export async function testMailbox(address?: string, now: () => number = Date.now): Promise<string> {
  const health = await new MailboxClient(deviceSyncMailboxUrl(address), undefined, undefined, now).health();
  if (health?.api !== "quenvel-sync") throw new Error("That address is not a Quenvel mailbox.");
  if (health.signatures !== true) throw new Error("The mailbox runs, but it cannot check signatures on the server.");
  if (typeof health.time === "number" && Math.abs(health.time - now() / 1000) > CLOCK_TOLERANCE_S) {
    throw new Error("The mailbox works, but this computer's clock is off by several minutes.");
  }
  return "The mailbox is reachable";
}
