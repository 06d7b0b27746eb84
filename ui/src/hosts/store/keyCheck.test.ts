import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createKeyChecker, KEY_CHECK_DELAY_MS, type KeyCheck } from "./keyCheck";

describe("key check line", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks once after the last change and drops answers for older input", async () => {
    const asked: string[] = [];
    const answers: ((r: KeyCheck) => void)[] = [];
    const results: KeyCheck[] = [];
    const checker = createKeyChecker(
      (r) => results.push(r),
      (text, pass) => {
        asked.push(`${text}|${pass}`);
        return new Promise((resolve) => answers.push(resolve));
      },
    );
    checker.update(" key-a ", "");
    await vi.advanceTimersByTimeAsync(KEY_CHECK_DELAY_MS - 1);
    checker.update("key-b", "");
    await vi.advanceTimersByTimeAsync(KEY_CHECK_DELAY_MS);
    expect(asked).toEqual(["key-b|"]);
    // The passphrase changes while the core answers: the late answer is not shown.
    checker.update("key-b", "pw");
    answers[0]({ problem: "old" });
    await vi.advanceTimersByTimeAsync(KEY_CHECK_DELAY_MS);
    expect(asked).toEqual(["key-b|", "key-b|pw"]);
    answers[1]({ keyType: "ED25519", fingerprint: "SHA256:x" });
    await vi.advanceTimersByTimeAsync(0);
    expect(results).toEqual([{ keyType: "ED25519", fingerprint: "SHA256:x" }]);
    // An emptied field shows nothing at once; a failed call shows nothing.
    checker.update("  ", "pw");
    expect(results.at(-1)).toBeNull();
    const failing = createKeyChecker((r) => results.push(r), () => Promise.reject(new Error("down")));
    failing.update("k", "");
    await vi.advanceTimersByTimeAsync(KEY_CHECK_DELAY_MS);
    expect(results.at(-1)).toBeNull();
  });
});
