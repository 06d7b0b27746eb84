// The text of a file picked for import: UTF-16 by its byte-order mark, else UTF-8 when the
// bytes are valid UTF-8, else windows-1252 (what older Windows tools write).
export const MAX_IMPORT_FILE_BYTES = 20 * 1024 * 1024;

export function tooLargeMessage(name: string): string {
  return name + " is too large to import.";
}

export function decodeFileBytes(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder("utf-16le").decode(bytes.subarray(2));
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be").decode(bytes.subarray(2));
  try {
    // The decoder drops a leading UTF-8 byte-order mark by itself.
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}
