// The key type named inside an OpenSSH private key text, without decrypting it: enough to tell
// a security key, which only the system `ssh` can use.
import { inspectKey } from "./keyInspect";

export function keyTypeOf(text: string): string | null {
  const k = inspectKey(text);
  return k.format === "openssh" ? (k.type ?? null) : null;
}

export function isSecurityKey(text: string | null | undefined): boolean {
  return typeof text === "string" && (keyTypeOf(text)?.startsWith("sk-") ?? false);
}
