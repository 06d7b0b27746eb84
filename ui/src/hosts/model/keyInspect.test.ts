import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { inspectKey, keyTypeLabel, looksLikePrivateKey, publicKeyFingerprint } from "./keyInspect";
import { sha256 } from "./sshWire";

const dir = mkdtempSync(join(tmpdir(), "qv-inspect-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
let n = 0;

// A key made by ssh-keygen, with what OpenSSH itself says of it.
function made(type: string, opts: { pass?: string; format?: string; comment?: string; bits?: string } = {}) {
  const file = join(dir, `k${n++}`);
  const args = ["-q", "-t", type, "-N", opts.pass ?? "", "-C", opts.comment ?? "", "-f", file];
  if (opts.format) args.push("-m", opts.format);
  if (opts.bits) args.push("-b", opts.bits);
  execFileSync("ssh-keygen", args);
  const fingerprint = execFileSync("ssh-keygen", ["-lf", file], { encoding: "utf8" }).split(" ")[1];
  return { file, text: readFileSync(file, "utf8"), pub: readFileSync(file + ".pub", "utf8").trim(), fingerprint };
}

// Every case runs ssh-keygen or puttygen: room for a loaded machine.
describe("key inspector", { timeout: 60_000 }, () => {
  it("reads OpenSSH keys as OpenSSH does", () => {
    const ed = made("ed25519", { comment: "me@box" });
    expect(inspectKey(ed.text)).toEqual({
      format: "openssh",
      type: "ssh-ed25519",
      encrypted: false,
      comment: "me@box",
      publicKey: ed.pub,
      fingerprint: ed.fingerprint,
    });
    const rsa = made("rsa", { pass: "secret-pass", comment: "hidden", bits: "1024" });
    const r = inspectKey(rsa.text.replace(/\n/g, "\r\n"));
    expect(r).toMatchObject({ format: "openssh", type: "ssh-rsa", encrypted: true, fingerprint: rsa.fingerprint });
    expect(r.comment).toBeUndefined();
    const ec = made("ecdsa", { comment: "  " });
    expect(inspectKey(ec.text)).toMatchObject({ type: "ecdsa-sha2-nistp256", fingerprint: ec.fingerprint, publicKey: ec.pub });
    expect(inspectKey(ec.text).comment).toBeUndefined();
  });

  it("tells PEM and PKCS#8 keys and their encryption", () => {
    const cases: [string, object, object][] = [
      ["rsa", { format: "PEM", bits: "1024" }, { format: "pem", type: "ssh-rsa", encrypted: false }],
      ["rsa", { format: "PEM", pass: "secret-pass", bits: "1024" }, { format: "pem", type: "ssh-rsa", encrypted: true }],
      ["ecdsa", { format: "PEM" }, { format: "pem", type: "ecdsa", encrypted: false }],
      ["ecdsa", { format: "PKCS8" }, { format: "pkcs8", encrypted: false }],
      ["ecdsa", { format: "PKCS8", pass: "secret-pass" }, { format: "pkcs8", encrypted: true }],
    ];
    for (const [type, opts, want] of cases) expect(inspectKey(made(type, opts).text)).toEqual(want);
  });

  it("reads a PuTTY v3 file's public part", () => {
    const k = made("ed25519", { comment: "putty-key" });
    const ppk = join(dir, "k.ppk");
    const pass = join(dir, "pass");
    writeFileSync(pass, "secret-pass\n");
    execFileSync("puttygen", [k.file, "-O", "private", "-o", ppk, "--ppk-param", "version=3", "--new-passphrase", pass]);
    const r = inspectKey(readFileSync(ppk, "utf8"));
    expect(r).toMatchObject({ format: "putty", type: "ssh-ed25519", encrypted: true, comment: "putty-key" });
    expect(r.fingerprint).toBe(k.fingerprint);
    expect(r.publicKey).toBe(k.pub);
  });

  it.each([
    ["", { format: "unknown" }],
    ["hello", { format: "unknown" }],
    ["-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----", { format: "openssh" }],
    ["-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----", { format: "openssh" }],
    ["PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\n", { format: "putty", type: "ssh-rsa", encrypted: false }],
  ])("garbage and fragments: %#", (text, want) => {
    expect(inspectKey(text)).toEqual(want);
  });

  it("fingerprints public lines and tells private keys", () => {
    const k = made("ed25519", { comment: "c" });
    expect(publicKeyFingerprint(k.pub + "\n")).toBe(k.fingerprint);
    expect(publicKeyFingerprint("ssh-rsa " + k.pub.split(" ")[1])).toBeNull();
    expect(publicKeyFingerprint("ssh-ed25519")).toBeNull();
    expect(publicKeyFingerprint("ssh-ed25519 !!!")).toBeNull();
    expect(looksLikePrivateKey(k.text)).toBe(true);
    expect(looksLikePrivateKey("-----BEGIN ENCRYPTED PRIVATE KEY-----")).toBe(true);
    expect(looksLikePrivateKey(" PuTTY-User-Key-File-3: ssh-ed25519")).toBe(true);
    expect(looksLikePrivateKey(k.pub)).toBe(false);
    expect(keyTypeLabel("sk-ssh-ed25519@openssh.com")).toBe("Ed25519-SK");
    expect(keyTypeLabel("x-new")).toBe("x-new");
  });

  it("hashes like SHA-256", () => {
    const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
    expect(hex(sha256(new TextEncoder().encode("abc")))).toBe(
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    );
    const long = new Uint8Array(1000).fill(0x61);
    const want = execFileSync("sha256sum", { input: Buffer.from(long), encoding: "utf8" }).split(" ")[0];
    expect(hex(sha256(long))).toBe(want);
  });
});
