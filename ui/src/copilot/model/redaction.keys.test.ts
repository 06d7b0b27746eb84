// @vitest-environment node
// Real secrets as the tools that make them write them: each one hidden whole, wherever it sits
// in a text and however it is written there, with the text around it kept.
import { execFileSync } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { redactText } from "./redaction";

let dir: string;
const keys: [string, string][] = [];

function keygen(name: string, ...args: string[]): string {
  const path = join(dir, name);
  execFileSync("ssh-keygen", ["-q", "-N", "", "-f", path, ...args]);
  return readFileSync(path, "utf8");
}

function openssl(...args: string[]): string {
  return execFileSync("openssl", args, { encoding: "utf8" });
}

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "qv-keys-"));
  keys.push(["OpenSSH ed25519", keygen("ed", "-t", "ed25519")]);
  keys.push(["OpenSSH RSA", keygen("rsa", "-t", "rsa", "-b", "2048")]);
  keys.push(["PEM RSA", keygen("pem", "-t", "rsa", "-b", "2048", "-m", "PEM")]);
  const pkcs8 = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048");
  keys.push(["PKCS#8", pkcs8]);
  keys.push(["traditional RSA", execFileSync("openssl", ["pkey", "-traditional"], { input: pkcs8, encoding: "utf8" })]);
  keys.push(["traditional EC", openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout")]);
  keys.push(["encrypted PKCS#8", execFileSync("openssl", ["pkcs8", "-topk8", "-v2", "aes256", "-passout", "pass:pw"], { input: pkcs8, encoding: "utf8" })]);
  keys.push(["encrypted traditional", execFileSync("openssl", ["rsa", "-aes256", "-traditional", "-passout", "pass:pw"], { input: pkcs8, encoding: "utf8" })]);
}, 60_000);

afterAll(() => rmSync(dir, { recursive: true, force: true }));

const cutBeforeEnd = (key: string) => key.slice(0, key.indexOf("-----END"));

describe("private keys from ssh-keygen and openssl", () => {
  it("are hidden whole: raw, JSON-escaped on one line and cut before the END line", () => {
    expect(keys.length).toBe(8);
    for (const [name, key] of keys) {
      expect(key, name).toMatch(/^-----BEGIN [A-Z ]*PRIVATE KEY-----/);
      const raw = redactText(`before:\n${key}after`);
      expect(raw.text, name).toBe("before:\n[REDACTED:private-key]\nafter");
      const json = JSON.stringify({ key, next: "kept" });
      expect(redactText(json).text, name).toBe(`{"key":"[REDACTED:private-key]\\n","next":"kept"}`);
      expect(redactText(`cat <<'X'\n${cutBeforeEnd(key)}`).text, name).toBe("cat <<'X'\n[REDACTED:private-key]");
      expect(redactText(JSON.stringify(cutBeforeEnd(key)) + ", 1").text, name).toBe('"[REDACTED:private-key]", 1');
    }
  });
});

describe("other real secrets", () => {
  it("hides a JWT signed with HMAC-SHA-256", () => {
    const b64 = (o: object) => Buffer.from(JSON.stringify(o)).toString("base64url");
    const body = `${b64({ alg: "HS256", typ: "JWT" })}.${b64({ sub: "42", name: "Ada" })}`;
    const jwt = `${body}.${createHmac("sha256", "k").update(body).digest("base64url")}`;
    expect(redactText(`token ${jwt} used`).text).toBe("token [REDACTED:jwt] used");
  });

  it("hides AWS's documented example key pair in a credentials file", () => {
    const file = "[default]\naws_access_key_id = AKIAIOSFODNN7EXAMPLE\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\nregion = eu-west-1\n";
    expect(redactText(file)).toEqual({
      text: "[default]\naws_access_key_id = [REDACTED:aws-key]\naws_secret_access_key = [REDACTED:aws-secret]\nregion = eu-west-1\n",
      count: 2,
      kinds: { "aws-key": 1, "aws-secret": 1 },
    });
  });

  it("hides the values of a .env file and a URL's password", () => {
    const env = 'APP_ENV=production\nDB_PASSWORD="p4ss-w0rd!"\nSTRIPE_SECRET=sk_live_51HxAbCdEfGhIjKl\nPORT=8080\nDATABASE_URL=postgres://app:Qw3rty99@db:5432/app\n';
    expect(redactText(env).text).toBe(
      'APP_ENV=production\nDB_PASSWORD="[REDACTED:secret]"\nSTRIPE_SECRET=[REDACTED:stripe-key]\nPORT=8080\nDATABASE_URL=postgres://app:[REDACTED:url-password]@db:5432/app\n',
    );
  });
});
