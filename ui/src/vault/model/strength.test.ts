import { describe, expect, it } from "vitest";
import { checkNewPassword, estimatePasswordStrength, generatePassword, PASSWORD_ALPHABET } from "./strength";

const bits = (p: string) => estimatePasswordStrength(p).bits;

describe("strength estimate", () => {
  it.each([
    ["", 0, "weak"],
    ["aaaaaaaa", Math.round(Math.log2(26) + 3), "weak"],
    ["password", 10, "weak"],
    ["P@ssw0rd", 10, "weak"],
    ["p4ssw0rd-", 10, "weak"],
    ["1234567890", Math.round(Math.log2(10) + Math.log2(10) + 1), "weak"],
    ["abcabcabcabc", Math.round(Math.log2(26) + Math.log2(3) + 1 + Math.log2(4)), "weak"],
  ])("%j: %i bits, %s", (p, b, level) => {
    expect([bits(p), estimatePasswordStrength(p).level]).toEqual([b, level]);
  });

  it("adds 11 bits for a disguised list entry inside a longer password", () => {
    const a = Math.log2(26 + 10 + 33);
    // "p@ssw0rd" (changed by the normalisation) then "#" and "x" as single characters
    expect(bits("p@ssw0rd#x")).toBe(Math.round(11 + 2 * a));
  });

  it("rates long random passwords strong and years and repeated symbols cheaply", () => {
    expect(estimatePasswordStrength("xK9#mQ2$vL7@wP4!").level).toBe("strong");
    expect(bits("1999")).toBe(8);
    expect(bits("!x!x!")).toBeLessThan(bits("!x?y#"));
    expect(estimatePasswordStrength("short1A!").level).toBe("weak");
  });
});

describe("new-password check and generator", () => {
  it.each([
    ["elevenchars", "elevenchars", "Use at least 12 characters."],
    ["twelve chars", "twelve charz", "The passwords don’t match."],
    ["twelve chars", "twelve chars", null],
    ["ääääääääääää", "ääääääääääää", null],
  ])("%j / %j", (p, r, msg) => expect(checkNewPassword(p, r)).toBe(msg));

  it("draws 24 characters of the alphabet, skipping bytes that would bias it", () => {
    for (let i = 0; i < 50; i++) {
      const p = generatePassword();
      expect(p).toHaveLength(24);
      expect([...p].every((c) => PASSWORD_ALPHABET.includes(c))).toBe(true);
    }
    let calls = 0;
    const biased = (b: Uint8Array) => (calls++ === 0 ? b.fill(250) : b.fill(67));
    expect(generatePassword(4, biased)).toBe(PASSWORD_ALPHABET[1].repeat(4));
  });
});
