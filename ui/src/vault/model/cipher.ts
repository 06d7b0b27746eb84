// The vault's encrypted payloads: AES-256-GCM, a fresh 12-byte IV each time, no associated
// data, the UTF-8 JSON of the value; ciphertext (with its tag) and IV in standard Base64.
export interface Sealed {
  cipher: string;
  iv: string;
}

export function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

export function randomBytes(n: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(n));
}

export async function sealJson(key: CryptoKey, value: unknown): Promise<Sealed> {
  const iv = randomBytes(12);
  const data = new TextEncoder().encode(JSON.stringify(value));
  const cipher = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: iv as BufferSource }, key, data as BufferSource));
  data.fill(0);
  return { cipher: toBase64(cipher), iv: toBase64(iv) };
}

export async function openJson(key: CryptoKey, sealed: Sealed): Promise<unknown> {
  const plain = new Uint8Array(
    await crypto.subtle.decrypt({ name: "AES-GCM", iv: fromBase64(sealed.iv) as BufferSource }, key, fromBase64(sealed.cipher) as BufferSource),
  );
  try {
    return JSON.parse(new TextDecoder().decode(plain));
  } finally {
    plain.fill(0);
  }
}

export function isSealed(v: unknown): v is Sealed {
  if (typeof v !== "object" || v === null) return false;
  const s = v as Record<string, unknown>;
  return typeof s.cipher === "string" && s.cipher !== "" && typeof s.iv === "string" && s.iv !== "";
}
