import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { emergencyKitText, sizeText } from "./format";

const golden = (name: string) => readFileSync(new URL("./fixtures/" + name, import.meta.url), "utf8");

const PHRASE = "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen patrol group space point ten exist slush involve unfold";
const KEY = "A3-7KD2Q-M9XWT-4HBN8-PQ2RZ-6VJ3C-WT5YE";

describe("Emergency Kit text", () => {
  it("with a phrase and a backup server: the word grid and the server line", () => {
    const text = emergencyKitText({ email: "ada@example.org", secretKey: KEY, server: "https://mailbox.example.net", phrase: PHRASE }, new Date(2026, 11, 16, 23, 59));
    expect(text).toBe(golden("emergency-kit.txt"));
  });

  it("without a phrase or server: the one-line note, and a one-digit day", () => {
    expect(emergencyKitText({ email: "ada@example.org", secretKey: KEY }, new Date(2027, 2, 5, 0, 1))).toBe(golden("emergency-kit-no-phrase.txt"));
  });

  it("reads a phrase as typed with extra spaces and line breaks the same", () => {
    const made = new Date(2026, 11, 16, 12);
    const kit = { email: "ada@example.org", secretKey: KEY, server: "https://mailbox.example.net" };
    expect(emergencyKitText({ ...kit, phrase: "  " + PHRASE.replaceAll(" ", " \n ") + "\n" }, made)).toBe(emergencyKitText({ ...kit, phrase: PHRASE }, made));
  });
});

describe("sizes", () => {
  it.each([
    [undefined, "0 KB"],
    [0, "0 KB"],
    [200, "1 KB"],
    [1_536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
