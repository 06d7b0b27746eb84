// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MAX_IMPORT_FILE_BYTES } from "../model/decodeText";
import { readPickedFile } from "./files";

const file = (bytes: number[] | Uint8Array, name = "hosts.csv") => new File([new Uint8Array(bytes)], name);

describe("a picked file's text", () => {
  it.each([
    ["UTF-16 LE by its mark", [0xff, 0xfe, 0x68, 0x00, 0xe9, 0x00], "hé"],
    ["UTF-16 BE by its mark", [0xfe, 0xff, 0x00, 0x68, 0x00, 0xe9], "hé"],
    ["UTF-8 with its mark dropped", [0xef, 0xbb, 0xbf, 0x68, 0xc3, 0xa9], "hé"],
    ["windows-1252 when not UTF-8", [0x68, 0xe9, 0x80], "hé€"],
  ])("%s", async (_, bytes, text) => {
    expect((await readPickedFile(file(bytes))).text).toBe(text);
  });

  it("takes 20 MiB and refuses a byte more", async () => {
    // Only the size is looked at before reading, so a file of that size needs no 20 MiB here.
    const sized = (size: number) => ({ name: "big.csv", size, arrayBuffer: async () => new Uint8Array([0x61]).buffer }) as unknown as File;
    expect((await readPickedFile(sized(MAX_IMPORT_FILE_BYTES))).text).toBe("a");
    await expect(readPickedFile(sized(MAX_IMPORT_FILE_BYTES + 1))).rejects.toThrow("big.csv is too large to import.");
  });
});
