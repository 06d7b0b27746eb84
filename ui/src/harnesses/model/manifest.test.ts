// @vitest-environment node
import { describe, expect, it } from "vitest";
import { loadPackage, validateManifest } from "./manifest";
import { checkHarnessPath } from "./paths";
import { compareVersions } from "./versions";

const base = { id: "my-kit", name: " My kit ", version: "1.2.3", description: " Does things ", files: [{ path: "AGENTS.md", mode: "managed-block" }] };
const failure = (value: unknown) => {
  try {
    validateManifest(value);
  } catch (e) {
    return (e as Error).message;
  }
  return null;
};

describe("validateManifest", () => {
  it("keeps what it knows, trimmed, with its defaults", () => {
    const m = validateManifest({ ...base, extra: 1, notes: "  ", checks: [{ name: "Tests", command: "phpunit", changesState: "yes", description: "" }] });
    expect(m).toEqual({
      id: "my-kit",
      name: "My kit",
      version: "1.2.3",
      description: "Does things",
      kind: "project",
      stack: [],
      detect: {},
      requires: {},
      files: [{ path: "AGENTS.md", mode: "managed-block" }],
      checks: [{ name: "Tests", command: "phpunit" }],
      setup: [],
      toolPack: [],
    });
  });

  it.each([
    ["not an object", null, "harness.json must be an object"],
    ["an array", [], "harness.json must be an object"],
    ["the Part's example", { id: "my-kit", name: "  ", version: "1.0.0", description: "d" }, "Invalid harness.json (my-kit): name is required; files must be a list"],
    [
      "an invalid id reports the rest without itself",
      { id: "My_Kit", version: "1.0", kind: "tool", stack: ["a", " "], description: "", files: [] },
      'Invalid harness.json: id must be kebab-case; name is required; version must be semver (1.2.3); description is required; kind must be "project" or "server"; stack must be a list of strings',
    ],
    ["id longer than 64", { ...base, id: "a".repeat(65) }, "Invalid harness.json: id must be kebab-case"],
    [
      "files in order",
      { ...base, files: [{ path: "AGENTS.md", mode: "managed-block" }, { path: "agents.md", mode: "create" }, { path: "x", mode: "copy" }, { path: ".GIT/config", mode: "create" }, { path: "dir/", mode: "create" }, "nope"] },
      'Invalid harness.json (my-kit): files[1].path is listed twice; files[2].mode must be one of managed-block, merge-json, create, managed-file; files[3].path: can\'t write inside .GIT/; files[4].path: empty, "." or ".." segment; files[5].path: empty path',
    ],
    ["detect not an object", { ...base, detect: ["x"] }, "Invalid harness.json (my-kit): detect must be an object"],
    [
      "detect rules and their order",
      {
        ...base,
        detect: {
          files: [".git/HEAD", "dir/", ".GIT/HEAD", ".quenvel/x", "../up"],
          composerRequire: "laravel/framework",
          paths: ["/usr/../etc", "relative"],
          commands: ["git", "rm -rf"],
          osRelease: { VERSION_ID2: ["12"] },
          fileContains: [{ file: "a", pattern: "(" }, { file: "" }, { file: "/abs", pattern: "x" }],
          exclude: { packageDeps: [1] },
          required: "x",
        },
      },
      'Invalid harness.json (my-kit): detect.composerRequire must be a list of strings; detect.paths "/usr/../etc": must be an absolute path without ..; detect.paths "relative": must be an absolute path without ..; detect.commands "rm -rf": a program name only; detect.osRelease must map os-release fields (ID, ID_LIKE, VERSION_ID...) to lists of values; detect.files ".GIT/HEAD": can\'t write inside .GIT/; detect.files ".quenvel/x": can\'t write inside .quenvel/; detect.files "../up": empty, "." or ".." segment; detect.fileContains[0].pattern is not a valid regular expression; detect.fileContains[1] needs "file" and "pattern"; detect.fileContains[2].file: must be relative; detect.exclude.packageDeps must be a list of strings; detect.required must be an object',
    ],
    ["fileContains not a list", { ...base, detect: { fileContains: {} } }, "Invalid harness.json (my-kit): detect.fileContains must be a list"],
    ["requires", { ...base, requires: { php: 8 } }, "Invalid harness.json (my-kit): requires must map names to version ranges"],
    [
      "command lists",
      {
        ...base,
        checks: [{ name: "a", command: "x", setupFirst: "Install", when: { commands: ["a b"] } }, { name: "b" }],
        setup: {},
        toolPack: [{ name: "Logs", command: "tail" }, { label: "ok", command: "ls", unless: [] }],
      },
      'Invalid harness.json (my-kit): checks[0].when.commands "a b": a program name only; checks[1] needs "name" and "command"; setup must be a list; toolPack[0] needs "label" and "command"; toolPack[1].unless must be an object; checks[0].setupFirst "Install" is not a setup step name',
    ],
  ])("%s", (_, value, message) => {
    expect(failure(value)).toBe(message);
  });

  it("takes .git/HEAD and a folder with a trailing slash in detection, and the os-release map", () => {
    const m = validateManifest({ ...base, detect: { files: [".git/HEAD", "dir/", "*.php"], osRelease: { ID: ["debian"], VERSION_ID: ["12"] } }, setup: [{ name: "Install", command: "i" }], checks: [{ name: "c", command: "x", setupFirst: "Install" }] });
    expect(m.detect).toEqual({ files: [".git/HEAD", "dir/", "*.php"], osRelease: { ID: ["debian"], VERSION_ID: ["12"] } });
    expect(m.checks[0].setupFirst).toBe("Install");
  });
});

describe("checkHarnessPath", () => {
  it.each([
    [undefined, "empty path"],
    ["  ", "empty path"],
    ["a".repeat(256), null],
    ["a".repeat(257), "path too long"],
    ["a\\b", "use forward slashes"],
    ["/etc/x", "must be relative"],
    ["~/x", "must be relative"],
    ["C:x", "must be relative"],
    ["a\tb", "control characters"],
    ["a\u001fb", "control characters"],
    ["a//b", 'empty, "." or ".." segment'],
    ["./a", 'empty, "." or ".." segment'],
    ["a/../b", 'empty, "." or ".." segment'],
    ["a/", 'empty, "." or ".." segment'],
    [".git/config", "can't write inside .git/"],
    [".Quenvel/harness.json", "can't write inside .Quenvel/"],
    [".gitignore", null],
    [".claude/settings.json", null],
    // The first rule that fails is the one given.
    ["/" + "a".repeat(300), "path too long"],
    ["\\\t", "use forward slashes"],
    ["/a\t", "must be relative"],
  ])("%j", (path, problem) => {
    expect(checkHarnessPath(path)).toBe(problem);
  });
});

describe("compareVersions", () => {
  // Semantic Versioning 2.0.0's own precedence list, lowest first.
  const order = ["1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0", "2.1.1", "10.0.0", "9999999999999999999999999.0.0"];
  it("follows the precedence list both ways", () => {
    for (let i = 0; i < order.length; i++) {
      for (let j = 0; j < order.length; j++) expect(compareVersions(order[i], order[j]), `${order[i]} vs ${order[j]}`).toBe(Math.sign(i - j));
    }
  });
  it.each([
    ["1.2.0-rc.2", "1.2.0-rc.10", -1],
    ["1.2.0", "1.2.0-rc.1", 1],
    ["1.0.0+a", "1.0.0+b", 0],
    ["10000000000000000000000001.0.0", "10000000000000000000000000.0.0", 1],
    ["b", "a", 1],
    ["1.0", "1.0", 0],
    ["abc", "abd", -1],
  ])("%s against %s", (a, b, r) => {
    expect(compareVersions(a, b)).toBe(r);
  });
});

describe("loadPackage", () => {
  const manifest = JSON.stringify({ ...base, files: [{ path: "AGENTS.md", mode: "managed-block" }, { path: ".claude/settings.json", mode: "merge-json" }, { path: "x.sh", mode: "create" }] });
  it.each([
    [{}, "harness.json is missing"],
    [{ "harness.json": "{" }, /^harness\.json is not valid JSON \(.+\)$/],
    [{ "harness.json": "[]" }, "harness.json must be an object"],
    [{ "harness.json": manifest, "files/AGENTS.md": "" }, "my-kit: missing files/.claude/settings.json, files/x.sh"],
  ])("fails: %j", (texts, message) => {
    expect(() => loadPackage(texts as Record<string, string>, "bundled")).toThrow(message);
  });
  it("takes the files and the readme, after a byte-order mark", () => {
    const pkg = loadPackage({ "harness.json": "\uFEFF" + manifest, "README.md": "# Kit", "files/AGENTS.md": "a", "files/.claude/settings.json": "{}", "files/x.sh": "x", "files/more.txt": "m" }, "hosted");
    expect(pkg.readme).toBe("# Kit");
    expect(pkg.source).toBe("hosted");
    expect(pkg.files).toEqual({ "AGENTS.md": "a", ".claude/settings.json": "{}", "x.sh": "x", "more.txt": "m" });
    expect(loadPackage({ "harness.json": JSON.stringify({ ...base, files: [] }) }, "bundled").readme).toBe("");
  });
});
