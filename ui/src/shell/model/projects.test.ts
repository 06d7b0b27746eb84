import { describe, expect, it } from "vitest";
import { folderName, lastSegment, normaliseProjectPath, openOnce, projectKey, recordProjectOpen, renameProject, sanitiseProjects, sortProjects } from "./projects";

describe("project paths", () => {
  it.each([
    ["C:\\work\\app\\", "C:\\work\\app"],
    ["C:/", "C:/"],
    ["C:\\", "C:\\"],
    ["/", "/"],
    ["  /home/me/app//  ", "/home/me/app"],
    ["", ""],
  ])("normaliseProjectPath(%j) = %j", (p, want) => expect(normaliseProjectPath(p)).toBe(want));
  it("one key for a Windows folder however written; POSIX case counts", () => {
    const keys = ["C:/Work/App", "c:\\work\\app\\", "C:\\WORK\\APP"].map(projectKey);
    expect(new Set(keys).size).toBe(1);
    expect(projectKey("/home/App")).not.toBe(projectKey("/home/app"));
  });
  it.each([
    ["/", "/"],
    ["", "Local project"],
    ["/home/me/app/", "app"],
    ["C:\\x\\y", "y"],
  ])("folderName(%j) = %j", (p, want) => expect(folderName(p)).toBe(want));
  it("lastSegment", () => {
    expect(lastSegment("/home/me/app/")).toBe("app");
    expect(lastSegment("/")).toBe("/");
  });
});

describe("the project list", () => {
  it("renaming to the folder name removes the stored name", () => {
    const list = renameProject([{ path: "/a/app", lastOpenedAt: 1, name: "X" }], "/a/app", "app");
    expect(list[0]).toEqual({ path: "/a/app", lastOpenedAt: 1 });
  });
  it("sanitising keeps the first of two Windows paths differing in case and fills a missing time", () => {
    expect(sanitiseProjects([{ path: "C:\\A" }, { path: "c:\\a", lastOpenedAt: 5 }, { path: " " }, 3, { path: "/x", name: " n ", shell: "" }])).toEqual([
      { path: "C:\\A", lastOpenedAt: 0 },
      { path: "/x", lastOpenedAt: 0, name: "n" },
    ]);
  });
  it("sorts numbers by value, ignoring case", () => {
    const names = sortProjects([{ path: "/p/app10", lastOpenedAt: 0 }, { path: "/p/App2", lastOpenedAt: 0 }, { path: "/p/b", lastOpenedAt: 0 }]).map((p) => p.path);
    expect(names).toEqual(["/p/App2", "/p/app10", "/p/b"]);
  });
  it("recording an open puts a new folder first and keeps an old one's place", () => {
    const list = recordProjectOpen([{ path: "/a", lastOpenedAt: 1 }], { path: "/b/", shell: "bash" }, 9);
    expect(list).toEqual([{ path: "/b", lastOpenedAt: 9, shell: "bash" }, { path: "/a", lastOpenedAt: 1 }]);
    expect(recordProjectOpen(list, { path: "/a" }, 10)[1]).toEqual({ path: "/a", lastOpenedAt: 10 });
  });
  it("a second open of the same folder joins the first", async () => {
    let runs = 0;
    const run = () => new Promise<number>((r) => setTimeout(() => r(++runs), 5));
    const a = openOnce("/p", run);
    const b = openOnce("/p/", run);
    expect(b.joined).toBe(true);
    expect(await a.promise).toBe(await b.promise);
    expect(openOnce("/p", run).joined).toBe(false);
  });
});
