import { describe, expect, it } from "vitest";
import {
  CONTROL_ERROR,
  LINE_BREAK_ERROR,
  REMEMBERED_MAX,
  builtinValues,
  collectVariables,
  formVariables,
  isSecretName,
  oneLineForm,
  parseTemplate,
  quickForm,
  quoteForShell,
  readRemembered,
  remember,
  renderTemplate,
  startingValue,
  validateVariableValue,
  valuesForSession,
  type RunForm,
} from "./templates";

describe("parseTemplate", () => {
  it.each([
    ["echo {{who}}", [{ kind: "text", text: "echo " }, { kind: "var", name: "who" }], [{ name: "who", builtin: false }]],
    ["{{ port : 22 }}", [{ kind: "var", name: "port" }], [{ name: "port", builtin: true, defaultValue: "22" }]],
    [
      "{{env| prod ||staging }}",
      [{ kind: "var", name: "env" }],
      [{ name: "env", builtin: false, defaultValue: "prod", choices: ["prod", "staging"] }],
    ],
    ["{{a:}x}}", [{ kind: "var", name: "a" }], [{ name: "a", builtin: false, defaultValue: "}x" }]],
    ["{{a:b}}}", [{ kind: "var", name: "a" }, { kind: "text", text: "}" }], [{ name: "a", builtin: false, defaultValue: "b" }]],
    ["x \\{{name}} y", [{ kind: "text", text: "x {{name}} y" }], []],
    ['docker ps --format "{{.Names}}\\t{{.Status}}"', [{ kind: "text", text: 'docker ps --format "{{.Names}}\\t{{.Status}}"' }], []],
    ["{{9a}} {{-a}} {{a b}} {{_ok-1}}", [{ kind: "text", text: "{{9a}} {{-a}} {{a b}} " }, { kind: "var", name: "_ok-1" }], [{ name: "_ok-1", builtin: false }]],
    ["", [], []],
  ])("%s", (text, parts, variables) => {
    const t = parseTemplate(text);
    expect(t.parts).toEqual(parts);
    expect(t.variables).toEqual(variables);
  });

  it("a later reference fills only what is unset, across texts too", () => {
    expect(parseTemplate("{{a}} {{a:one}} {{a:two}} {{a|x|y}}").variables).toEqual([{ name: "a", builtin: false, defaultValue: "one", choices: ["x", "y"] }]);
    expect(collectVariables("{{b|p|q}}", "{{c}} {{b:r}}", "{{c:5}}")).toEqual([
      { name: "b", builtin: false, defaultValue: "p", choices: ["p", "q"] },
      { name: "c", builtin: false, defaultValue: "5" },
    ]);
  });
});

describe("quoteForShell", () => {
  it.each([
    ["a'b", "'a'\\''b'", "'a''b'", `"a'b"`],
    ['say "hi"', `'say "hi"'`, `'say "hi"'`, '"say ""hi"""'],
    ["", "''", "''", '""'],
    ["user@host:/a_b,c=d+e%f.-", "user@host:/a_b,c=d+e%f.-", "user@host:/a_b,c=d+e%f.-", "user@host:/a_b,c=d+e%f.-"],
    ["café", "'café'", "'café'", '"café"'],
    ["$HOME", "'$HOME'", "'$HOME'", '"$HOME"'],
  ])("%s", (value, posix, powershell, cmd) => {
    expect(quoteForShell(value, "posix")).toBe(posix);
    expect(quoteForShell(value, "powershell")).toBe(powershell);
    expect(quoteForShell(value, "cmd")).toBe(cmd);
  });
});

describe("renderTemplate", () => {
  it("fills values, quoting only where asked, and missing values as empty", () => {
    const t = "printf '<%s>\\n' {{v}} {{w}} {{gone}}";
    expect(renderTemplate(t, { v: "a'b c", w: "x y" }, { quote: { v: true }, style: "posix" })).toBe("printf '<%s>\\n' 'a'\\''b c' x y ");
    expect(renderTemplate("{{v}}", { v: "" }, { quote: { v: true } })).toBe("''");
    expect(renderTemplate("{{v}}", { v: "a'b" }, { quote: { v: true }, style: "powershell" })).toBe("'a''b'");
  });
});

describe("validateVariableValue", () => {
  it.each([
    ["a\rb", LINE_BREAK_ERROR],
    ["a\nb", LINE_BREAK_ERROR],
    ["a\u0000b", CONTROL_ERROR],
    ["a\tb", CONTROL_ERROR],
    ["a\u007fb", CONTROL_ERROR],
    ["a\u0085b", CONTROL_ERROR],
    ["a ; b | $c é", undefined],
  ])("%j", (value, error) => expect(validateVariableValue(value)).toBe(error));
});

describe("secret names", () => {
  it.each([
    ["db_password", true],
    ["API-KEY", true],
    ["apikey", true],
    ["api_key", true],
    ["otp", true],
    ["user_pin", true],
    ["pin", true],
    ["pin-code", true],
    ["MY_SECRET", true],
    ["gh_token", true],
    ["passphrase", true],
    ["pinned", false],
    ["pin_code", false],
    ["host", false],
    ["spinner", false],
  ])("%s", (name, secret) => expect(isSecretName(name)).toBe(secret));
});

describe("remembered values", () => {
  it("drop secret names, keep quote flags, and keep the newest 200", () => {
    let map = remember({}, "s1", { who: "you", db_password: "x" }, { who: true }, 5);
    expect(map).toEqual({ s1: { values: { who: "you" }, quote: { who: true }, at: 5 } });
    for (let i = 0; i < REMEMBERED_MAX; i++) map = remember(map, "n" + i, { a: String(i) }, {}, 10 + i);
    expect(Object.keys(map)).toHaveLength(REMEMBERED_MAX);
    expect(map.s1).toBeUndefined();
    expect(map.n0.values.a).toBe("0");
    expect(readRemembered(JSON.stringify(map))).toEqual(map);
    expect(readRemembered("{not json")).toEqual({});
    expect(readRemembered('{"x":{"values":{"a":1,"b":"ok"},"quote":{"a":"yes"},"at":"no"}}')).toEqual({ x: { values: { b: "ok" }, quote: {}, at: 0 } });
  });

  it("a remembered value starts a field only when among its choices", () => {
    const env = { name: "env", builtin: false, defaultValue: "prod", choices: ["prod", "staging"] };
    expect(startingValue(env, "staging")).toBe("staging");
    expect(startingValue(env, "qa")).toBe("prod");
    expect(startingValue({ name: "x", builtin: false }, undefined)).toBe("");
    expect(startingValue({ name: "x", builtin: false, defaultValue: "d" }, "r")).toBe("r");
  });
});

describe("a session's values", () => {
  const now = new Date(2026, 0, 5, 7, 3);
  it("built-ins the session knows overwrite the dialog's", () => {
    const b = builtinValues({ host: "h.example.com", username: "ann", port: 2222, currentWorkingDirectory: " ", projectPath: " /srv/app " }, now);
    expect(b).toEqual({ host: "h.example.com", user: "ann", port: "2222", cwd: "/srv/app", date: "2026-01-05", time: "07:03" });
    expect(valuesForSession({ port: "22", who: "me" }, b)).toMatchObject({ port: "2222", who: "me" });
    expect(valuesForSession({ host: "typed" }, builtinValues({ host: "" }, now)).host).toBe("typed");
  });
});

describe("the one-line form", () => {
  const form = (over: Partial<RunForm>): RunForm => ({ ...quickForm("t", "run {{x}}"), ...over });
  const render = (t: string) => renderTemplate(t, { x: "1", d: "~/qv" });
  it.each([
    [form({ preFlightCommands: ["mkdir -p ~/qv && cd ~/qv"], directory: "{{d}}" }), "posix", "mkdir -p ~/qv && cd ~/qv && run 1"],
    [form({ preFlightCommands: ["echo a;cd /tmp"], directory: "/x" }), "posix", "echo a;cd /tmp && run 1"],
    [form({ preFlightCommands: ["export A=1", "abcd x"], directory: "{{d}}" }), "posix", "export A=1 && abcd x && cd ~/qv && run 1"],
    [form({ directory: " /srv " }), "powershell", "cd /srv; run 1"],
    [form({}), "cmd", "run 1"],
  ] as const)("%#", (f, style, line) => expect(oneLineForm(f, render, style)).toBe(line));

  it("counts variables over pre-flight, folder and command", () => {
    expect(formVariables(form({ preFlightCommands: ["{{a}}"], directory: "{{b}}", launchCommand: "{{c}} {{a}}" })).map((v) => v.name)).toEqual(["a", "b", "c"]);
  });
});
