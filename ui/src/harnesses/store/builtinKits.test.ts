// @vitest-environment node
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { builtinKitsFrom } from "../model/kits";
import { listBuiltinKits } from "./builtinKits";

const manifests = import.meta.glob<string>("./testdata/kits/*/harness.json", { query: "?raw", import: "default", eager: true });
const readmes = import.meta.glob<string>("./testdata/kits/*/README.md", { query: "?raw", import: "default", eager: true });
const plainFiles = import.meta.glob<string>("./testdata/kits/*/files/**", { query: "?raw", import: "default" });
const allFiles = import.meta.glob<string>("./testdata/kits/*/files/**", { query: "?raw", import: "default", exhaustive: true });

describe("built-in kits", () => {
  it("need the exhaustive glob: a plain one skips dot-names and the kit goes missing a file", () => {
    expect(Object.keys(plainFiles).some((k) => k.includes("/.claude/"))).toBe(false);
    expect(builtinKitsFrom(manifests, readmes, Object.keys(plainFiles))).toEqual([]);
    const kits = builtinKitsFrom(manifests, readmes, Object.keys(allFiles));
    expect(kits.map((k) => [k.folder, k.manifest.id, k.readme])).toEqual([["sample", "sample", "# Sample\n"]]);
  });

  it.each([
    ["an ignored folder", "_draft"],
    ["a dot folder", ".hidden"],
  ])("leave out %s", (_, folder) => {
    const m = { [`../kits/${folder}/harness.json`]: manifests["./testdata/kits/sample/harness.json"] };
    expect(builtinKitsFrom(m, {}, ["../kits/" + folder + "/files/AGENTS.md", "../kits/" + folder + "/files/.claude/settings.json"])).toEqual([]);
  });

  it("are listed once", () => {
    expect(listBuiltinKits()).toBe(listBuiltinKits());
  });

  it("hold no file that tsc or the floors test would read as code", () => {
    const walk = (dir: string): string[] => readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(`${dir}/${e.name}`) : [`${dir}/${e.name}`]));
    const kits = fileURLToPath(new URL("../kits", import.meta.url));
    const fixtures = fileURLToPath(new URL("./testdata", import.meta.url));
    expect([...walk(kits), ...walk(fixtures)].filter((f) => /\.tsx?$/.test(f))).toEqual([]);
  });
});
