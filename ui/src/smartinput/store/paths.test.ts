import { describe, expect, it } from "vitest";
import { makePathSuggester, type Listing } from "./paths";
import type { Session } from "../../terminal/model/records";

const remote = { id: "s1", name: "web", host: "10.0.0.5", username: "u", status: "connected" } as unknown as Session;

function setup(tree: Record<string, Listing["entries"]>, home = "/home/u") {
  let now = 0;
  const asked: string[] = [];
  const suggest = makePathSuggester({
    list: async (_id, dir) => {
      asked.push(dir);
      if (dir === "") return { path: home, entries: [] };
      const entries = tree[dir];
      if (!entries) throw new Error("No such file or directory");
      return { path: dir, entries };
    },
    now: () => now,
    desktop: () => true,
  });
  return { suggest, asked, tick: (ms: number) => void (now += ms) };
}

const dir = (name: string) => ({ name, isDirectory: true });
const file = (name: string) => ({ name, isDirectory: false });

describe("path suggestions", () => {
  it("list the folder once per 20 seconds and the home folder once per session", async () => {
    const { suggest, asked, tick } = setup({ "/": [dir("usr"), dir("var"), file("vmlinuz")], "/home/u": [dir("src"), file(".profile")] });
    expect((await suggest(remote, "ls /us", null)).map((i) => i.insert)).toEqual(["r/"]);
    expect((await suggest(remote, "cd /v", null)).map((i) => i.label)).toEqual(["var/"]);
    expect(asked).toEqual(["/"]);
    tick(20_000);
    await suggest(remote, "ls /v", null);
    expect(asked).toEqual(["/", "/"]);
    expect((await suggest(remote, "cat ~/s", null)).map((i) => i.label)).toEqual(["src/"]);
    expect((await suggest(remote, "cat ~/.p", null)).map((i) => i.label)).toEqual([".profile"]);
    expect(asked).toEqual(["/", "/", "", "/home/u"]);
  });

  it("join a relative path to the working folder, and give nothing for a failed listing", async () => {
    const { suggest } = setup({ "/srv/app": [file("main.py")] });
    expect((await suggest(remote, "python3 ma", "/srv/app")).map((i) => i.insert)).toEqual(["in.py "]);
    expect(await suggest(remote, "ls /nope/x", null)).toEqual([]);
    expect(await suggest(remote, "ls x", null)).toEqual([]);
  });

  it("keep 60 listings, dropping the oldest", async () => {
    const tree = Object.fromEntries(Array.from({ length: 61 }, (_, i) => ["/d" + i, [file("f")]]));
    const { suggest, asked } = setup(tree);
    for (let i = 0; i <= 60; i++) await suggest(remote, "cat /d" + i + "/", null);
    await suggest(remote, "cat /d60/", null);
    await suggest(remote, "cat /d0/", null);
    expect(asked.filter((d) => d === "/d60")).toHaveLength(1);
    expect(asked.filter((d) => d === "/d0")).toHaveLength(2);
  });

  it.each([
    ["a local session", { ...remote, host: "localhost", username: undefined }],
    ["a session that is not connected", { ...remote, status: "disconnected" }],
    ["a telnet line", { ...remote, protocol: "telnet" }],
  ])("offer nothing for %s", async (_w, s) => {
    const { suggest, asked } = setup({ "/": [dir("usr")] });
    expect(await suggest(s as unknown as Session, "ls /u", null)).toEqual([]);
    expect(asked).toEqual([]);
  });
});
