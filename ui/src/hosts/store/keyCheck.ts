// The key check under key fields: asked 400 ms after the last change, by the core in the
// desktop application and by the page's inspector elsewhere; an answer for an older text or
// passphrase is dropped.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { inspectKey, keyTypeLabel } from "../model/keyInspect";

export type KeyCheck = { problem: string } | { keyType: string; fingerprint: string } | null;
export const KEY_CHECK_DELAY_MS = 400;

export async function checkKeyText(text: string, passphrase: string): Promise<KeyCheck> {
  if (isDesktop()) {
    const r = await invokeCommand<{ keyType: string | null; fingerprint: string | null; problem: string | null }>(
      "check_private_key",
      { privateKey: text, passphrase: passphrase || null },
    );
    if (r.problem) return { problem: r.problem };
    return r.fingerprint ? { keyType: r.keyType ?? "", fingerprint: r.fingerprint } : null;
  }
  const k = inspectKey(text);
  return k.fingerprint ? { keyType: keyTypeLabel(k.type ?? ""), fingerprint: k.fingerprint } : null;
}

export interface KeyChecker {
  update(text: string, passphrase: string): void;
  dispose(): void;
}

export function createKeyChecker(
  onResult: (r: KeyCheck) => void,
  check: (text: string, passphrase: string) => Promise<KeyCheck> = checkKeyText,
): KeyChecker {
  let current = { text: "", passphrase: "" };
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  return {
    update(raw, passphrase) {
      const text = raw.trim();
      current = { text, passphrase };
      stop();
      if (!text) return onResult(null);
      timer = setTimeout(() => {
        timer = null;
        const asked = current;
        const still = () => !disposed && current === asked;
        check(asked.text, asked.passphrase).then(
          (r) => still() && onResult(r),
          () => still() && onResult(null),
        );
      }, KEY_CHECK_DELAY_MS);
    },
    dispose() {
      disposed = true;
      stop();
    },
  };
}
