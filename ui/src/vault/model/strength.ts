// Password strength estimate, the new-password check and the password generator.
export interface StrengthEstimate {
  level: "weak" | "ok" | "strong";
  label: "Weak" | "OK" | "Strong";
  score: 1 | 2 | 3;
  bits: number;
}

// Common passwords, everyday words, first names, places, months, days, seasons, keyboard runs
// and our own names: 110 entries, lower case, 4 to 25 characters, written as the look-alike
// normalisation leaves them (no digits).
export const COMMON_PASSWORDS: readonly string[] = [
  "password", "dolphin", "letmein", "welcome", "admin", "administrator", "login", "master", "secret", "qwerty",
  "qwertyuiop", "asdfghjkl", "zxcvbnm", "asdf", "zxcv", "qazwsx", "mustang", "killer", "jordan", "hunter",
  "ranger", "tigger", "buster", "yankees", "iloveyou", "starlight", "sunshine", "princess", "football", "baseball",
  "soccer", "hockey", "dragon", "monkey", "shadow", "superman", "batman", "starwars", "pokemon", "whatever",
  "freedom", "computer", "internet", "server", "access", "changeme", "default", "guest", "root", "toor",
  "hello", "love", "money", "summer", "winter", "spring", "autumn", "january", "february", "march",
  "april", "june", "july", "august", "september", "october", "november", "december", "monday", "tuesday",
  "wednesday", "thursday", "friday", "saturday", "sunday", "michael", "jennifer", "jessica", "daniel", "thomas",
  "charlie", "andrew", "joshua", "matthew", "ashley", "michelle", "london", "paris", "berlin", "newyork",
  "chicago", "tokyo", "canada", "america", "england", "coffee", "cookie", "chocolate", "banana", "orange",
  "purple", "flower", "family", "friend", "pepper", "cheese", "quenvel", "brastonel", "viruz", "correcthorsebatterystaple",
];
const LONGEST_ENTRY = Math.max(...COMMON_PASSWORDS.map((w) => w.length));
const COMMON = new Set(COMMON_PASSWORDS);

const LOOK_ALIKES: Record<string, string> = { "0": "o", "1": "l", "3": "e", "4": "a", "5": "s", "7": "t", "@": "a", $: "s", "!": "i" };
const KEYBOARD_ROWS = ["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm", "qwertzuiop", "azertyuiop"];
const VOWELS = new Set(["a", "e", "i", "o", "u", "y"]);

const isLetter = (c: string) => /\p{L}/u.test(c);
const isDigit = (c: string) => c >= "0" && c <= "9";

function alphabetBits(chars: string[]): number {
  let size = 0;
  if (chars.some((c) => c >= "a" && c <= "z")) size += 26;
  if (chars.some((c) => c >= "A" && c <= "Z")) size += 26;
  if (chars.some(isDigit)) size += 10;
  if (chars.some((c) => c.codePointAt(0)! < 128 && !/[A-Za-z0-9]/.test(c))) size += 33;
  if (chars.some((c) => c.codePointAt(0)! >= 128)) size += 100;
  return Math.log2(Math.max(size, 10));
}

// The length of the sequence starting at i in the lowered text: code points rising or falling
// by one, or a run along a keyboard row either way.
function sequenceAt(lower: string[], i: number): number {
  let best = 0;
  for (const step of [1, -1]) {
    let j = i + 1;
    while (j < lower.length && lower[j].codePointAt(0)! - lower[j - 1].codePointAt(0)! === step) j++;
    best = Math.max(best, j - i);
  }
  for (const row of KEYBOARD_ROWS) {
    for (const r of [row, [...row].reverse().join("")]) {
      let at = r.indexOf(lower[i]);
      if (at === -1) continue;
      let j = i + 1;
      while (j < lower.length && r[at + 1] === lower[j]) {
        at++;
        j++;
      }
      best = Math.max(best, j - i);
    }
  }
  return best;
}

function rawBits(password: string): number {
  const chars = Array.from(password);
  const n = chars.length;
  if (n === 0) return 0;
  for (let unit = 1; unit <= n / 2; unit++) {
    if (n % unit !== 0) continue;
    const u = chars.slice(0, unit).join("");
    if (u.repeat(n / unit) === password) return rawBits(u) + Math.log2(n / unit);
  }
  const lower = chars.map((c) => c.toLowerCase());
  const norm = lower.map((c) => LOOK_ALIKES[c] ?? c);
  if (COMMON.has(norm.join("").replace(/[\s\-_.,]/g, ""))) return 10;
  const a = alphabetBits(chars);
  let bits = 0;
  const seen = new Set<string>();
  let i = 0;
  while (i < n) {
    let entry = 0;
    for (let len = Math.min(LONGEST_ENTRY, n - i); len >= 4; len--) {
      if (COMMON.has(norm.slice(i, i + len).join(""))) {
        entry = len;
        break;
      }
    }
    let step: number;
    if (entry > 0) {
      const changed = chars.slice(i, i + entry).some((c, k) => c !== norm[i + k]);
      bits += 10 + (changed ? 1 : 0);
      step = entry;
    } else {
      let run = 1;
      while (i + run < n && chars[i + run] === chars[i]) run++;
      const year = n - i >= 4 && /^(19|20)\d\d$/.test(chars.slice(i, i + 4).join(""));
      const seq = run >= 3 || year ? 0 : sequenceAt(lower, i);
      let letters = 0;
      while (i + letters < n && isLetter(chars[i + letters])) letters++;
      const vowelShare = letters > 0 ? chars.slice(i, i + letters).filter((c) => VOWELS.has(c.toLowerCase())).length / letters : 0;
      if (run >= 3) {
        bits += a + Math.log2(run);
        step = run;
      } else if (year) {
        bits += 8;
        step = 4;
      } else if (seq >= 3) {
        bits += a + Math.log2(seq) + 1;
        step = seq;
      } else if (letters >= 4 && vowelShare >= 0.25 && vowelShare <= 0.65) {
        bits += 2.5 * letters;
        step = letters;
      } else {
        const c = chars[i];
        bits += !isLetter(c) && !isDigit(c) && seen.has(c) ? 1 : a;
        step = 1;
      }
    }
    for (let k = i; k < i + step; k++) seen.add(chars[k]);
    i += step;
  }
  return bits;
}

export function estimatePasswordStrength(password: string): StrengthEstimate {
  const bits = Math.round(rawBits(password));
  const length = Array.from(password).length;
  if (length < 12 || bits < 48) return { level: "weak", label: "Weak", score: 1, bits };
  if (bits < 64) return { level: "ok", label: "OK", score: 2, bits };
  return { level: "strong", label: "Strong", score: 3, bits };
}

export const MIN_MASTER_PASSWORD = 12;

export function checkNewPassword(password: string, repeat: string, minimum = MIN_MASTER_PASSWORD): string | null {
  if (Array.from(password).length < minimum) return "Use at least " + minimum + " characters.";
  if (password !== repeat) return "The passwords don’t match.";
  return null;
}

export const PASSWORD_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-_.!@#%+=";
const UNBIASED_BELOW = 3 * PASSWORD_ALPHABET.length;

export function generatePassword(length = 24, random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  let out = "";
  while (out.length < length) {
    for (const b of random(new Uint8Array(2 * length))) {
      if (b >= UNBIASED_BELOW) continue;
      out += PASSWORD_ALPHABET[b % PASSWORD_ALPHABET.length];
      if (out.length === length) break;
    }
  }
  return out;
}
