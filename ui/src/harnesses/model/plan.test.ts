// @vitest-environment node
import { describe, expect, it } from "vitest";
import { blockContentOf, findBlock, insertBlock, removeBlock } from "./blocks";
import { mergeJson, opPresent, unmergeJson, writeJson } from "./json";
import type { FileMode } from "./manifest";
import { planFile, planFileRemoval, planRecordedFile } from "./plan";
import { type AppliedFile, readRecord, withApplied, withoutHarness, writeRecord } from "./record";
import { contentHash } from "./text";

const ID = "kit";
const start = "<!-- quenvel-harness:kit:start v1.0.0 -->";
const end = "<!-- quenvel-harness:kit:end -->";
const none = new Set<string>();
const plan = (mode: FileMode, template: string, current: string | null, previous: AppliedFile | null = null, overwrite: Set<string> = none) =>
  planFile(ID, "1.0.0", { path: "f", mode }, template, current, previous, overwrite);

describe("text and blocks", () => {
  it("hashes normalised text", () => {
    expect(contentHash("\uFEFFa\r\nb\rc")).toBe(contentHash("a\nb\nc"));
    expect(contentHash("")).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  });

  it("finds a block with or without its version, the id taken literally", () => {
    expect(findBlock(`x\n${start}\nhello\n${end}\n`, ID)).toEqual({ version: "1.0.0", content: "hello" });
    expect(findBlock(`<!-- quenvel-harness:kit:start -->  \n\n${end}`, ID)).toEqual({ version: null, content: "" });
    expect(findBlock(`<!-- quenvel-harness:kXt:start v1 -->\na\n<!-- quenvel-harness:kXt:end -->`, "k.t")).toBeNull();
    expect(findBlock(null, ID)).toBeNull();
    expect(blockContentOf(`\n\n${start}\n\n\nrules  \n\n${end}\n`, ID)).toBe("rules");
    expect(blockContentOf("\r\n\r\nplain\r\n\r\n", ID)).toBe("plain");
  });

  it.each([
    ["absent", null, `${start}\nB\n${end}\n`],
    ["blank", " \n", `${start}\nB\n${end}\n`],
    ["three lines without a final break", "a\nb\nc", `a\nb\nc\n\n${start}\nB\n${end}\n`],
    ["with a final break", "a\n", `a\n\n${start}\nB\n${end}\n`],
    ["a byte-order mark and CR LF", "\uFEFFa\r\n", `a\r\n\r\n${start}\r\nB\r\n${end}\r\n`],
    ["two blocks: the first replaced, the second gone", `top\n${start}\nold\n${end}\nmid\n${start}\nold2\n${end}\ntail\n`, `top\n${start}\nB\n${end}\nmid\ntail\n`],
  ])("inserts into %s", (_, text, result) => {
    expect(insertBlock(text, ID, "1.0.0", "B")).toBe(result);
  });

  it.each([
    ["no block: the same text", "just text\r\n", "just text\r\n"],
    ["after an empty line", `a\n\n${start}\nB\n${end}\n`, "a\n"],
    ["two blocks", `a\n\n${start}\nB\n${end}\nmid\n\n${start}\nC\n${end}\nz\n`, "a\nmid\nz\n"],
    ["only white space before", `\n\n${start}\nB\n${end}\nrest\n`, "rest\n"],
    ["CR LF kept", `a\r\n\r\n${start}\r\nB\r\n${end}\r\n`, "a\r\n"],
  ])("removes %s", (_, text, result) => {
    expect(removeBlock(text, ID)).toBe(result);
  });
});

describe("JSON merge", () => {
  it("appends only missing array elements and takes them out again", () => {
    const user = { permissions: { allow: ["B", "C"] } };
    const m = mergeJson(user, { permissions: { allow: ["A", "B"] } });
    expect(m.value).toEqual({ permissions: { allow: ["B", "C", "A"] } });
    expect(m.ops).toEqual([{ op: "push", path: ["permissions", "allow"], value: "A" }]);
    expect(unmergeJson(m.value, m.ops)).toEqual({ value: user, kept: 0 });
    expect(user).toEqual({ permissions: { allow: ["B", "C"] } });
  });

  it("creates containers, keeps the user's values and records conflicts", () => {
    const m = mergeJson({ model: "y", z: 1 }, { model: "x", hooks: { Stop: [{ a: 1 }, { a: 1 }] }, n: null });
    expect(Object.keys(m.value)).toEqual(["model", "z", "hooks", "n"]);
    expect(m.ops).toEqual([
      { op: "container", path: ["hooks"], kind: "object" },
      { op: "container", path: ["hooks", "Stop"], kind: "array" },
      { op: "push", path: ["hooks", "Stop"], value: { a: 1 } },
      { op: "set", path: ["n"], value: null },
    ]);
    expect(m.conflicts).toEqual([{ path: ["model"], user: "y", harness: "x" }]);
    expect(m.ops.every((op) => opPresent(m.value, op))).toBe(true);
    const back = unmergeJson(m.value, m.ops);
    expect(back.value).toEqual({ model: "y", z: 1 });
  });

  it("keeps what the user changed and counts it", () => {
    const m = mergeJson({}, { a: "x", o: { k: 1 } });
    const edited = { a: "mine", o: { k: 1, mine: true } };
    expect(unmergeJson(edited, m.ops)).toEqual({ value: { a: "mine", o: { mine: true } }, kept: 2 });
    expect(unmergeJson({ o: [] }, [{ op: "container", path: ["o"], kind: "object" }])).toEqual({ value: { o: [] }, kept: 0 });
  });

  it('keeps "__proto__" as an own key and never reads the prototype', () => {
    const user = JSON.parse('{"__proto__": {"polluted": 1}, "a": 1}');
    const harness = JSON.parse('{"__proto__": {"x": 2}, "toString": "t"}');
    const m = mergeJson(user, harness);
    expect(Object.getPrototypeOf(m.value)).toBe(Object.prototype);
    expect(Object.hasOwn(m.value, "__proto__")).toBe(true);
    expect(writeJson(m.value, null)).toBe('{\n  "__proto__": {\n    "polluted": 1,\n    "x": 2\n  },\n  "a": 1,\n  "toString": "t"\n}\n');
    expect(m.ops.map((o) => o.path.join("."))).toEqual(["__proto__.x", "toString"]);
    const back = unmergeJson(m.value, m.ops).value;
    expect(JSON.stringify(back)).toBe(JSON.stringify(user));
    expect(opPresent({}, { op: "container", path: ["constructor"], kind: "object" })).toBe(false);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it.each([
    ["no text", null, '{\n  "a": [],\n  "b": {}\n}\n'],
    ["tabs", '{\n\t"x": 1\n}', '{\n\t"a": [],\n\t"b": {}\n}\n'],
    ["four spaces and CR LF", '{\r\n    "x": 1\r\n}\r\n', '{\r\n    "a": [],\r\n    "b": {}\r\n}\r\n'],
    ["one line", '{"x": 1}', '{\n  "a": [],\n  "b": {}\n}\n'],
  ])("writes in the style of %s", (_, existing, out) => {
    expect(writeJson({ a: [], b: {} }, existing)).toBe(out);
  });

  it("writes non-ASCII characters as they are", () => {
    expect(writeJson({ "ключ": "ü 😀" }, null)).toBe('{\n  "ключ": "ü 😀"\n}\n');
  });
});

const entry = (mode: FileMode, extra: Partial<AppliedFile> = {}): AppliedFile => ({ path: "f", mode, createdFile: false, ...extra });

describe("planFile: create and managed-file", () => {
  const T = "harness\n";
  const written = contentHash(T);
  const old = contentHash("old\n");
  // action × (missing, same, untouched, edited, overwrite), with and without a previous entry.
  it.each([
    ["create", null, null, none, "create", ["New file"], [], { hash: written, createdFile: true }],
    ["create", null, entry("create", { hash: old, createdFile: false }), none, "create", ["Was deleted; created again"], [], { hash: written, createdFile: false }],
    ["create", "harness\r\n", null, none, "unchanged", ["Already the same"], [], { hash: written, createdFile: false }],
    ["create", T, entry("create", { hash: written, createdFile: true }), none, "unchanged", ["Already the same"], [], { hash: written, createdFile: true }],
    ["create", "old\n", entry("create", { hash: old, createdFile: true }), none, "update", ["Unchanged since the harness wrote it: updated"], [], { hash: written, createdFile: true }],
    ["create", "mine\n", entry("create", { hash: old, createdFile: true }), none, "skip", ["You changed this file; it stays as is"], [], { hash: old, createdFile: true }],
    ["create", "mine\n", null, none, "skip", ["Already exists; left as is"], [], { createdFile: false }],
    ["create", "mine\n", null, new Set(["f"]), "skip", ["Already exists; left as is"], [], { createdFile: false }],
    ["managed-file", null, null, none, "create", ["New file"], [], { hash: written, createdFile: true }],
    ["managed-file", "old\n", entry("managed-file", { hash: old, createdFile: false }), none, "update", ["Unchanged since the harness wrote it: updated"], [], { hash: written, createdFile: false }],
    ["managed-file", "mine\n", null, none, "skip", ["Already exists; left as is"], [], { createdFile: false }],
    ["managed-file", "mine\n", entry("managed-file", { hash: old, createdFile: true }), none, "skip", ["You changed this file; it stays as is"], [], { hash: old, createdFile: true }],
    ["managed-file", "mine\n", null, new Set(["f"]), "update", [], ["Replaces the existing file with the harness version"], { hash: written, createdFile: false }],
    ["managed-file", "mine\n", entry("managed-file", { hash: old, createdFile: true }), new Set(["f"]), "update", [], ["Replaces your changes with the harness version"], { hash: written, createdFile: true }],
  ] as const)("%s over %j with %j, overwrite %j", (mode, current, previous, overwrite, action, notes, warnings, result) => {
    const { change, entry: e } = plan(mode, T, current, previous, overwrite as Set<string>);
    expect(change.action).toBe(action);
    expect(change.notes).toEqual(notes);
    expect(change.warnings).toEqual(warnings);
    expect(change.after).toBe(action === "skip" || action === "unchanged" ? current : T);
    expect(e).toEqual({ path: "f", mode, ...result });
    const offered = mode === "managed-file" && (action === "skip" || warnings.length > 0);
    expect(change.conflict).toEqual(offered ? { proposed: T } : undefined);
  });
});

describe("planFile: managed-block", () => {
  const T = "## Rules\nBe careful.\n";
  const block = (c: string) => `${start}\n${c}\n${end}`;
  it.each([
    ["a new file", null, null, "create", ["New file"], [], `${block("## Rules\nBe careful.")}\n`],
    ["a file without a block", "mine\n", null, "update", ["Adds a marked block at the end; the rest of the file stays"], [], `mine\n\n${block("## Rules\nBe careful.")}\n`],
    ["the same block", `mine\n\n${block("## Rules\nBe careful.")}\n`, entry("managed-block", { hash: contentHash("## Rules\nBe careful.") }), "unchanged", [], [], null],
    ["an older block", `mine\n\n${block("old")}\n`, entry("managed-block", { hash: contentHash("old") }), "update", ["Replaces the marked block; the rest of the file stays"], [], `mine\n\n${block("## Rules\nBe careful.")}\n`],
    ["an edited block", `mine\n\n${block("edited")}\n`, entry("managed-block", { hash: contentHash("old") }), "update", ["Replaces the marked block; the rest of the file stays"], ["You edited inside the harness block; the block is replaced"], `mine\n\n${block("## Rules\nBe careful.")}\n`],
    ["a block without a recorded hash", `mine\n\n${block("edited")}\n`, null, "update", ["Replaces the marked block; the rest of the file stays"], [], `mine\n\n${block("## Rules\nBe careful.")}\n`],
  ] as const)("%s", (_, current, previous, action, notes, warnings, after) => {
    const { change, entry: e } = plan("managed-block", T, current, previous);
    expect([change.action, change.notes, change.warnings]).toEqual([action, notes, warnings]);
    expect(change.after).toBe(after ?? current);
    expect(e).toEqual({ path: "f", mode: "managed-block", hash: contentHash("## Rules\nBe careful."), createdFile: previous?.createdFile ?? current === null });
  });

  it("leaves out import lines the file has, and needs no block for nothing else", () => {
    const T2 = "@AGENTS.md\n\nMore rules\n";
    const r = plan("managed-block", T2, "@AGENTS.md\n");
    expect(r.change.after).toBe(`@AGENTS.md\n\n${block("More rules")}\n`);
    expect(r.change.notes).toEqual(["Adds a marked block at the end; the rest of the file stays", "Leaves out import lines the file already has"]);
    const only = plan("managed-block", "@AGENTS.md\n", `  @AGENTS.md\n\n${block("@AGENTS.md")}\n`);
    expect(only.change.after).toBe("  @AGENTS.md\n");
    expect(only.change.notes).toEqual(["The file already has these lines; no block needed"]);
    expect(only.entry).toEqual({ path: "f", mode: "managed-block", hash: contentHash(""), createdFile: false });
    expect(plan("managed-block", "@AGENTS.md", "@AGENTS.md").change.action).toBe("unchanged");
  });
});

describe("planFile: merge-json", () => {
  const T = '{\n  "permissions": {\n    "allow": ["A", "B"]\n  },\n  "model": "x"\n}\n';
  it("a new file gets the harness text", () => {
    const r = plan("merge-json", T, null);
    expect([r.change.action, r.change.after, r.change.notes]).toEqual(["create", T, ["New file"]]);
    expect(r.entry?.createdFile).toBe(true);
    expect(r.entry?.ops?.length).toBe(5);
  });

  it("adds entries, keeps the user's values and says so", () => {
    const r = plan("merge-json", T, '{\n    "permissions": {"allow": ["B", "C"]},\n    "model": "y"\n}\n');
    expect(r.change.after).toBe('{\n    "permissions": {\n        "allow": [\n            "B",\n            "C",\n            "A"\n        ]\n    },\n    "model": "y"\n}\n');
    expect(r.change.notes).toEqual(["Adds entries; nothing of yours is removed or changed", 'Keeps your value for model (the harness suggests "x")']);
    expect(r.entry).toEqual({ path: "f", mode: "merge-json", ops: [{ op: "push", path: ["permissions", "allow"], value: "A" }], createdFile: false });
  });

  it("an update drops what the previous version added and this one does not", () => {
    const first = plan("merge-json", '{"a": 1, "list": ["old", "keep"]}', '{"mine": true}\n');
    const second = plan("merge-json", '{"list": ["keep", "new"]}', first.change.after, first.entry);
    expect(JSON.parse(second.change.after!)).toEqual({ mine: true, list: ["keep", "new"] });
    expect(second.change.notes).toEqual(["Adds entries; nothing of yours is removed or changed", "Removes 2 entries the previous version added"]);
    expect(second.entry?.ops).toEqual([
      { op: "container", path: ["list"], kind: "array" },
      { op: "push", path: ["list"], value: "keep" },
      { op: "push", path: ["list"], value: "new" },
    ]);
    const third = plan("merge-json", '{"list": ["keep", "new"]}', second.change.after, second.entry);
    expect([third.change.action, third.change.notes]).toEqual(["unchanged", []]);
    expect(third.entry).toEqual(second.entry);
  });

  it.each([
    ["the harness text", "{", '{"a":1}', /^The harness file f is not valid JSON \(.+\)\. Fix it or remove it, then try again\.$/, null],
    ["the harness array", "[]", '{"a":1}', "The harness file f must contain a JSON object", null],
    ["the user's file", '{"a":1}', "{oops", /^f is not valid JSON \(.+\)\. Fix it or remove it, then try again\.$/, "previous"],
    ["the user's array", '{"a":1}', "[1]", "f must contain a JSON object", "previous"],
  ])("skips on a bad %s", (_, template, current, error, recorded) => {
    const previous = entry("merge-json", { ops: [] });
    const r = plan("merge-json", template, current, previous);
    expect(r.change.action).toBe("skip");
    expect(r.change.after).toBe(current);
    expect(r.change.error).toMatch(error);
    expect(r.entry).toBe(recorded ? previous : null);
  });
});

describe("planFileRemoval", () => {
  const block = `${start}\nB\n${end}`;
  it.each([
    ["a missing file", entry("create"), null, "skip", ["Already gone"], [], null],
    ["no block", entry("managed-block"), "mine\n", "unchanged", ["No harness block found; left as is"], [], "mine\n"],
    ["a block in a user file", entry("managed-block", { hash: contentHash("B") }), `mine\n\n${block}\n`, "update", ["Removes the harness block; the rest of the file stays"], [], "mine\n"],
    ["an edited block in a created file", entry("managed-block", { hash: contentHash("A"), createdFile: true }), `${block}\n`, "delete", ["Created by the harness and now empty: deleted"], ["You edited inside the harness block; those edits are removed with it"], null],
    ["an unchanged created file", entry("create", { hash: contentHash("x\n"), createdFile: true }), "x\r\n", "delete", ["Created by the harness and unchanged: deleted"], [], null],
    ["a changed created file", entry("managed-file", { hash: contentHash("x\n"), createdFile: true }), "y\n", "skip", ["You changed this file; it stays"], [], "y\n"],
    ["a file that was there before", entry("create", { hash: contentHash("x\n") }), "x\n", "skip", ["Existed before the harness; it stays"], [], "x\n"],
    ["JSON with nothing left of the harness", entry("merge-json", { ops: [{ op: "set", path: ["a"], value: 1 }] }), '{"b": 2}', "unchanged", ["Nothing from the harness is left in this file"], [], '{"b": 2}'],
    ["JSON created and emptied", entry("merge-json", { ops: [{ op: "set", path: ["a"], value: 1 }], createdFile: true }), '{"a": 1}', "delete", ["Created by the harness and now empty: deleted"], [], null],
    [
      "JSON with one changed value",
      entry("merge-json", { ops: [{ op: "set", path: ["a"], value: 1 }, { op: "set", path: ["b"], value: 1 }] }),
      '{\n\t"a": 5,\n\t"b": 1\n}\n',
      "update",
      ["Removes only the entries the harness added", "1 value you changed stays"],
      [],
      '{\n\t"a": 5\n}\n',
    ],
  ] as const)("%s", (_, applied, current, action, notes, warnings, after) => {
    const c = planFileRemoval(applied as AppliedFile, current, ID);
    expect([c.action, c.notes, c.warnings, c.after]).toEqual([action, notes, warnings, after]);
  });

  it("says how many values stay", () => {
    const ops = [{ op: "set" as const, path: ["a"], value: 1 }, { op: "set" as const, path: ["b"], value: 1 }, { op: "set" as const, path: ["c"], value: 1 }];
    expect(planFileRemoval(entry("merge-json", { ops }), '{"a":2,"b":2,"c":1}', ID).notes).toEqual(["Removes only the entries the harness added", "2 values you changed stay"]);
    expect(planFileRemoval(entry("merge-json", { ops }), "nope", ID).error).toMatch(/^f is not valid JSON/);
  });
});

describe("apply then remove gives the user's text back", () => {
  const harnessJson = '{\n  "permissions": {"allow": ["Bash(ls)", "Read"], "deny": ["Bash(rm)"]},\n  "hooks": {"Stop": [{"command": "x"}]},\n  "model": "m"\n}\n';
  it.each([
    ["none", null],
    ["overlapping keys", '{\n  "permissions": {\n    "allow": [\n      "Read",\n      "Write"\n    ]\n  },\n  "model": "mine"\n}\n'],
    ["tabs", '{\n\t"permissions": {\n\t\t"allow": []\n\t},\n\t"other": [\n\t\t1,\n\t\t2\n\t]\n}\n'],
    ["CR LF", '{\r\n  "hooks": {},\r\n  "z": "ü"\r\n}\r\n'],
  ])("JSON over %s", (_, user) => {
    const applied = plan("merge-json", harnessJson, user);
    const removal = planFileRemoval({ ...applied.entry!, createdFile: user === null }, applied.change.after, ID);
    expect(removal.after).toBe(user);
  });

  it.each([
    ["none", null],
    ["a file ending in a line break", "# Mine\n\ntext\n"],
    ["CR LF", "# Mine\r\n\r\ntext\r\n"],
    ["a block in the middle", `top\n\n${start}\nold\n${end}\nbottom\n`],
  ])("a block over %s", (_, user) => {
    const applied = plan("managed-block", "rules\n", user);
    const removal = planFileRemoval({ ...applied.entry!, createdFile: user === null }, applied.change.after, ID);
    expect(removal.after).toBe(user === null ? null : removeBlock(user, ID));
  });

  it("a random walk of JSON documents", () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const value = (depth: number): unknown => {
      const k = rnd(depth > 2 ? 4 : 6);
      if (k === 0) return rnd(3);
      if (k === 1) return ["a", "b", null][rnd(3)];
      if (k === 2) return rnd(2) === 0;
      if (k === 3) return null;
      if (k === 4) return Array.from({ length: rnd(3) }, () => value(depth + 1));
      return Object.fromEntries(Array.from({ length: rnd(3) }, () => [["p", "q", "r", "__proto__"][rnd(4)], value(depth + 1)]));
    };
    for (let i = 0; i < 300; i++) {
      const user = value(0);
      const harness = value(0);
      if (typeof user !== "object" || user === null || Array.isArray(user)) continue;
      if (typeof harness !== "object" || harness === null || Array.isArray(harness)) continue;
      const text = JSON.stringify(user, null, 2) + "\n";
      const applied = plan("merge-json", JSON.stringify(harness), text);
      const removal = planFileRemoval(applied.entry!, applied.change.after, ID);
      expect(removal.after, `${text} + ${JSON.stringify(harness)}`).toBe(text);
    }
  });
});

describe("a file's action changed between versions", () => {
  it("is first taken out under its old action", () => {
    const old = plan("managed-block", "old rules", "mine\n");
    const r = planRecordedFile(ID, "2.0.0", { path: "f", mode: "create" }, "new\n", old.change.after, old.entry, none);
    expect(r.removal?.after).toBe("mine\n");
    expect(r.change.action).toBe("update");
    expect(r.change.after).toBe("mine\n");
    expect(r.change.notes).toEqual(["Already exists; left as is"]);
  });
});

describe("the record", () => {
  const applied = { id: "kit", name: "Kit", version: "1.0.0", kind: "project" as const, source: "bundled" as const, appliedAt: "2026-01-02T03:04:05.678Z", files: [{ path: "AGENTS.md", mode: "managed-block" as const, hash: "h", createdFile: true }] };
  it("writes two-space JSON, the last applied at the end", () => {
    const other = { ...applied, id: "other" };
    const rec = withApplied(withApplied(withApplied(null, applied), other), applied);
    expect(rec.harnesses.map((h) => h.id)).toEqual(["other", "kit"]);
    const text = writeRecord(rec);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text).toContain('\n  "format": 1,\n');
    expect(readRecord(text)).toEqual(rec);
    expect(withoutHarness(withoutHarness(rec, "kit"), "other")).toBeNull();
  });

  it.each([
    [null, null],
    ["nope", null],
    ['{"format": 1}', null],
    ["\uFEFF" + '{"harnesses": []}', { format: 1, harnesses: [] }],
    ['{"format": 0, "harnesses": [1, {"id": 2}, {"id": "a", "version": "1", "files": {}}]}', { format: 1, harnesses: [] }],
  ])("reads %j", (text, rec) => {
    expect(readRecord(text)).toEqual(rec);
  });

  it("drops files and ops that do not fit", () => {
    const text = JSON.stringify({
      harnesses: [
        {
          id: "a",
          version: "1.0.0",
          files: [
            { path: "../x", mode: "create" },
            { path: "ok.json", mode: "merge-json", ops: [{ op: "set", path: ["a"], value: 1 }, { op: "bad", path: [] }, { op: "push", path: "a" }, { op: "push", path: [1] }, null], createdFile: "yes" },
            { path: "m", mode: "copy" },
          ],
        },
      ],
    });
    expect(readRecord(text)?.harnesses[0]).toEqual({
      id: "a",
      name: "a",
      version: "1.0.0",
      kind: "project",
      source: "bundled",
      appliedAt: "",
      files: [{ path: "ok.json", mode: "merge-json", ops: [{ op: "set", path: ["a"], value: 1 }], createdFile: false }],
    });
  });
});
