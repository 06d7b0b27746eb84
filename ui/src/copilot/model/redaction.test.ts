import { describe, expect, it } from "vitest";
import { customLabel, isPlaceholderValue, redactText, validateRedactionPattern } from "./redaction";

const R = (label: string) => `[REDACTED:${label}]`;
const a20 = "A1b2C3d4E5f6G7h8I9j0";
const alnum = (n: number) => "aB3".repeat(Math.ceil(n / 3)).slice(0, n);

// text, expected text, expected kinds
const RULES: [string, string, Record<string, number>][] = [
  // vendor formats, with a miss at each one's limit
  [`k=sk-ant-api03-${a20}x`, `k=${R("anthropic-key")}`, { "anthropic-key": 1 }],
  [`sk-${a20} sk-proj-${a20} sk-svcacct-${a20} sk-admin-${a20}`, [1, 2, 3, 4].map(() => R("openai-key")).join(" "), { "openai-key": 4 }],
  [`sk-${a20.slice(1)}`, `sk-${a20.slice(1)}`, {}],
  [`xai-${a20} xai-${a20.slice(1)}`, `${R("xai-key")} xai-${a20.slice(1)}`, { "xai-key": 1 }],
  ["AKIAIOSFODNN7EXAMPLE ASIA1234567890ABCDEF ABIA1234567890ABCDEF ACCA1234567890ABCDEF", [1, 2, 3, 4].map(() => R("aws-key")).join(" "), { "aws-key": 4 }],
  ["AKIAIOSFODNN7EXAMPLEX xAKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLe", "AKIAIOSFODNN7EXAMPLEX xAKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLe", {}],
  [`AWS_SECRET_ACCESS_KEY="wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"`, `AWS_SECRET_ACCESS_KEY="${R("aws-secret")}"`, { "aws-secret": 1 }],
  [`SecretAccessKey: wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEYX`, `SecretAccessKey: ${R("secret")}`, { secret: 1 }],
  [`AIza${alnum(35)} AIza${alnum(36)}`, `${R("gcp-key")} AIza${alnum(36)}`, { "gcp-key": 1 }],
  [`ya29.${a20} ya29.${a20.slice(1)}`, `${R("gcp-token")} ya29.${a20.slice(1)}`, { "gcp-token": 1 }],
  [`AccountKey=${alnum(40)}==;`, `AccountKey=${R("azure-key")};`, { "azure-key": 1 }],
  [`AccountKey=${alnum(39)};`, `AccountKey=${alnum(39)};`, {}],
  [`https://a.blob.core.windows.net/c?sv=1&sig=${alnum(30)}%3D`, `https://a.blob.core.windows.net/c?sv=1&sig=${R("azure-sas")}`, { "azure-sas": 1 }],
  [`x sig=${alnum(30)}`, `x sig=${alnum(30)}`, {}],
  [`abc8Q~${alnum(31)} abc8Q~${alnum(35)}`, `${R("azure-secret")} abc8Q~${alnum(35)}`, { "azure-secret": 1 }],
  [["ghp", "gho", "ghu", "ghs", "ghr"].map((p) => `${p}_${alnum(36)}`).join(" "), [1, 2, 3, 4, 5].map(() => R("github-token")).join(" "), { "github-token": 5 }],
  [`ghp_${alnum(35)} ghp_${alnum(36)}_x`, `ghp_${alnum(35)} ghp_${alnum(36)}_x`, {}],
  [`github_pat_${alnum(22)}_${alnum(10)}`, R("github-token"), { "github-token": 1 }],
  [
    ["glpat", "gldt", "glrt", "glptt", "glcbt", "glsoat", "glft", "glimt", "glagent"].map((p) => `${p}-${a20}`).join(" "),
    [1, 2, 3, 4, 5, 6, 7, 8, 9].map(() => R("gitlab-token")).join(" "),
    { "gitlab-token": 9 },
  ],
  [`glpat-${a20.slice(1)}`, `glpat-${a20.slice(1)}`, {}],
  ["xoxb-1234567890 xoxa-1234567890 xoxp-1234567890 xoxr-1234567890 xoxs-1234567890 xoxz-1234567890", [1, 2, 3, 4, 5].map(() => R("slack-token")).join(" ") + " xoxz-1234567890", { "slack-token": 5 }],
  ["post https://hooks.slack.com/services/T00/B00/XXXX now", `post ${R("slack-webhook")} now`, { "slack-webhook": 1 }],
  ["http://hooks.slack.com/services/T00", "http://hooks.slack.com/services/T00", {}],
  [`sk_live_${alnum(16)} rk_test_${alnum(16)} pk_live_${alnum(16)} whsec_${alnum(24)}`, [1, 2, 3, 4].map(() => R("stripe-key")).join(" "), { "stripe-key": 4 }],
  [`sk_live_${alnum(15)} whsec_${alnum(23)}`, `sk_live_${alnum(15)} whsec_${alnum(23)}`, {}],
  [`npm_${alnum(36)} npm_${alnum(37)}`, `${R("npm-token")} npm_${alnum(37)}`, { "npm-token": 1 }],
  ["eyJhbGciOiJI.eyJzdWIiOiIx.abcdefgh", R("jwt"), { jwt: 1 }],
  ["eyJhbGciOiJI.eyJzdWIiOiIx.abcdefg", "eyJhbGciOiJI.eyJzdWIiOiIx.abcdefg", {}],
  // url passwords, headers and assignments
  ["postgres://app:s3cr3t-Pw@db:5432/x", `postgres://app:${R("url-password")}@db:5432/x`, { "url-password": 1 }],
  ["mysql://root:$DB_PASS@db/x redis://u:<password>@h", "mysql://root:$DB_PASS@db/x redis://u:<password>@h", {}],
  ["Authorization: Bearer abcdefghijklmnop.qr==", `Authorization: Bearer ${R("bearer-token")}`, { "bearer-token": 1 }],
  ["Bearer abcdefghijklmno", "Bearer abcdefghijklmno", {}],
  ["authorization: basic dXNlcjpwYXNz", `authorization: basic ${R("basic-auth")}`, { "basic-auth": 1 }],
  [`mysql --password 'hunter22' -u x`, `mysql --password '${R("password")}' -u x`, { password: 1 }],
  ["tool --api-key abc123 --token -x --secret changeme", `tool --api-key ${R("password")} --token -x --secret changeme`, { password: 1 }],
  [`{"db_password": "Zk4q9Lm2Rt"}`, `{"db_password": "${R("secret")}"}`, { secret: 1 }],
  ["export API_KEY=9f8e7d6c5b4a", `export API_KEY=${R("secret")}`, { secret: 1 }],
  ["password=changeme token=$TOKEN pin_token=1234 secret: your_secret_here PASSWORD=xxxx", "password=changeme token=$TOKEN pin_token=1234 secret: your_secret_here PASSWORD=xxxx", {}],
  ["client.secret = 'q8w7e6r5t4'; x", `client.secret = '${R("secret")}'; x`, { secret: 1 }],
  ["", "", {}],
];

describe("redactText, built-in rules", () => {
  it.each(RULES)("%j", (text, want, kinds) => {
    const got = redactText(text);
    expect(got.text).toBe(want);
    expect(got.kinds).toEqual(kinds);
    expect(got.count).toBe(Object.values(kinds).reduce((a, b) => a + b, 0));
  });

  it("changes nothing in a text it redacted already", () => {
    for (const [text] of RULES) {
      const once = redactText(text, { exactSecrets: ["hunter2!"], customPatterns: [{ label: "emp", pattern: "EMP-\\d{5}" }] }).text;
      expect(redactText(once, { exactSecrets: ["hunter2!"], customPatterns: [{ label: "emp", pattern: "EMP-\\d{5}" }] })).toEqual({ text: once, count: 0, kinds: {} });
    }
  });
});

describe("redactText, vault values and custom patterns", () => {
  it("replaces vault values of 6 characters or more as literal text, the longest first", () => {
    const got = redactText("a a+b(c)* 12345 abcdef xabcdefghx abcdef", { exactSecrets: [" abcdef ", "a+b(c)*", "12345", "abcdefgh", "abcdef"] });
    expect(got.text).toBe(`a ${R("vault-secret")} 12345 ${R("vault-secret")} x${R("vault-secret")}x ${R("vault-secret")}`);
    expect(got.kinds).toEqual({ "vault-secret": 4 });
  });

  it("leaves the placeholders alone even when a vault value is part of one", () => {
    const got = redactText("REDACTED sk-ant-" + a20, { exactSecrets: ["REDACTED"] });
    expect(got.text).toBe(`${R("vault-secret")} ${R("anthropic-key")}`);
  });

  it("runs custom patterns case-sensitively under their own label, skipping unusable ones", () => {
    const got = redactText("EMP-12345 emp-12345 id 7", {
      customPatterns: [
        { label: "Employee ID", pattern: " EMP-\\d{5} ".trim() },
        { label: "", pattern: "id \\d" },
        { label: "bad", pattern: "(" },
        { label: "empty", pattern: "x*" },
        { label: "blank", pattern: "  " },
      ],
    });
    expect(got.text).toBe(`${R("employee-id")} emp-12345 ${R("custom")}`);
    expect(got.kinds).toEqual({ "employee-id": 1, custom: 1 });
  });

  it.each([
    ["Employee ID", "employee-id"],
    ["  --Prod__DB!! ", "prod-db"],
    ["***", "custom"],
    ["A".repeat(40), "a".repeat(32)],
  ])("label %j becomes %j", (label, kind) => expect(customLabel(label)).toBe(kind));

  it("refuses a pattern that matches empty text or does not compile, with the engine's message", () => {
    expect(validateRedactionPattern("a*")).toBe("Matches empty text");
    expect(validateRedactionPattern("")).toBe("Matches empty text");
    let engine = "";
    try {
      new RegExp("(", "g");
    } catch (e) {
      engine = (e as Error).message;
    }
    expect(validateRedactionPattern("(")).toBe(engine);
    expect(validateRedactionPattern("EMP-\\d{5}")).toBeUndefined();
  });
});

describe("placeholder values", () => {
  it.each(["$X", "%X%", "<pw>", "{{pw}}", "***x", "xxxx", "...", "…", "TRUE", "changeme", "your_token", "yourkey", "*", "None"])("%j is one", (v) => expect(isPlaceholderValue(v)).toBe(true));
  it.each(["xxx", "**x", "hunter22", "you_key", "yes2"])("%j is not", (v) => expect(isPlaceholderValue(v)).toBe(false));
});
