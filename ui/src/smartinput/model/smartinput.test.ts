import { describe, expect, it } from "vitest";
import { candidatesOf, historySuggestions, hostKeyOf, nextCommandSuggestion, readSmartHistory, remembered, type SmartHistory } from "./smartHistory";
import { escapeForShell, folderToList, pathItems, pathQuery } from "./paths";
import {
  RateGate,
  chipAttachment,
  chipLabel,
  chipMessage,
  cleanModelCommand,
  nextCommandOf,
  nextCommandSystem,
  nextCommandUser,
  plainEnglishSystem,
  plainEnglishUser,
  shellName,
} from "./prompts";
import { commandFailed } from "../../terminal/model/commandRunner";

const noSecret = () => false;

describe("smart history", () => {
  it.each([
    ["a leading blank", " ls"],
    ["an empty command", ""],
    ["501 characters", "x".repeat(501)],
    ["a vault secret", "mysql -p hunter22"],
  ])("keeps out %s", (_w, c) => {
    expect(remembered({}, "local", c, 1, (t) => t.includes("hunter22"))).toBeNull();
  });

  it("moves a command to the end, keeps 500 a host and drops the oldest hosts past 40", () => {
    let h: SmartHistory = { local: { updatedAt: 0, commands: ["a", "b", "a2"] } };
    h = remembered(h, "local", "a", 5, noSecret)!;
    expect(h.local).toEqual({ updatedAt: 5, commands: ["b", "a2", "a"] });
    h = { local: { updatedAt: 0, commands: Array.from({ length: 500 }, (_, i) => "c" + i) } };
    expect(remembered(h, "local", "new", 1, noSecret)!.local.commands).toHaveLength(500);
    const many: SmartHistory = Object.fromEntries(Array.from({ length: 40 }, (_, i) => ["h" + i, { updatedAt: i + 10, commands: ["x"] }]));
    const after = remembered(many, "u@new", "ls", 100, noSecret)!;
    expect(Object.keys(after)).toHaveLength(40);
    expect(after.h0).toBeUndefined();
    expect(after["u@new"].commands).toEqual(["ls"]);
  });

  it.each([
    [{ host: "localhost", username: "me" }, "local"],
    [{ host: " 127.0.0.1 " }, "local"],
    [{ host: "web", isLocalFolder: true }, "local"],
    [{ host: "Web.Example.org", username: "Deploy" }, "deploy@web.example.org"],
    [{ host: "db" }, "db"],
  ])("host key of %j is %s", (s, key) => expect(hostKeyOf(s)).toBe(key));

  it("reads a blank or broken store as empty, and only lists of texts", () => {
    expect(readSmartHistory(null)).toEqual({});
    expect(readSmartHistory("{nope")).toEqual({});
    expect(readSmartHistory('{"a":{"updatedAt":3,"commands":["ls",4]},"b":{"commands":"x"}}')).toEqual({ a: { updatedAt: 3, commands: ["ls"] } });
  });
});

describe("suggestions", () => {
  const cands = candidatesOf(["git log", "git status"], ["git stash", "ls"], ["git status", "git st", "git a\nb", "gi"]);

  it("offer the newest history first, then snippets, six at most, nothing for one character", () => {
    const items = historySuggestions(cands, [{ title: "Pull", launchCommand: " git pull " }, { title: "Same", launchCommand: "git log" }], "git ");
    expect(items.map((i) => [i.kind, i.label, i.insert, i.detail])).toEqual([
      ["history", "git st", "st", undefined],
      ["history", "git status", "status", undefined],
      ["history", "git stash", "stash", undefined],
      ["history", "git log", "log", undefined],
      ["snippet", "git pull", "pull", "Pull"],
    ]);
    expect(historySuggestions(cands, [], "g")).toEqual([]);
    expect(historySuggestions(Array.from({ length: 20 }, (_, i) => "ls " + i), [], "ls")).toHaveLength(6);
  });

  it("take the most frequent follower, a tie going to the latest", () => {
    expect(nextCommandSuggestion(["cd x", "ls", "cd x", "ls", "cd x", "pwd"], "cd x")).toBe("ls");
    expect(nextCommandSuggestion(["cd x", "ls", "cd x", "pwd"], "cd x")).toBe("pwd");
    expect(nextCommandSuggestion(["cd x", "cd x", "cd x", "a\nb"], "cd x")).toBeNull();
  });
});

describe("paths", () => {
  it.each([
    ["cd /us", { folder: "/", prefix: "us", foldersOnly: true }],
    ["ls src/ma", { folder: "src/", prefix: "ma", foldersOnly: false }],
    ["echo ~/D", { folder: "~/", prefix: "D", foldersOnly: false }],
    ["echo ./x", { folder: "./", prefix: "x", foldersOnly: false }],
    ["cat notes", { folder: "", prefix: "notes", foldersOnly: false }],
    ["echo notes", null],
    ["ls", null],
    ['cat "my', null],
    ["cat my\\ d", null],
  ])("%j reads as %j", (typed, q) => expect(pathQuery(typed)).toEqual(q));

  it.each([
    ["/usr/", { home: null, working: null }, "/usr"],
    ["/", { home: null, working: null }, "/"],
    ["~/", { home: "/home/u", working: null }, "/home/u"],
    ["~/src/", { home: "/home/u", working: null }, "/home/u/src"],
    ["src/", { home: "/home/u", working: "/srv" }, "/srv/src"],
    ["", { home: "/home/u", working: "~/app" }, "/home/u/app"],
    ["", { home: null, working: "." }, null],
    ["x/", { home: null, working: null }, null],
  ])("the folder %j with %j is %j", (folder, ctx, want) => expect(folderToList(folder, ctx)).toBe(want));

  const entries = [
    { name: "my dir", isDirectory: true },
    { name: "m*x", isDirectory: false },
    { name: "mail", isDirectory: false },
    { name: "media", isDirectory: true },
    { name: "m\nrm -rf ~", isDirectory: false },
    { name: ".mozilla", isDirectory: true },
    { name: "m", isDirectory: false },
  ];

  it("offers longer matches, folders first, escaped, never a name with a line break", () => {
    expect(pathItems(entries, { folder: "", prefix: "m", foldersOnly: false }).map((i) => [i.label, i.insert])).toEqual([
      ["media/", "edia/"],
      ["my dir/", "y\\ dir/"],
      ["m*x", "\\*x "],
      ["mail", "ail "],
    ]);
    expect(pathItems(entries, { folder: "", prefix: "m", foldersOnly: true }).map((i) => i.label)).toEqual(["media/", "my dir/"]);
    expect(pathItems(entries, { folder: "", prefix: ".m", foldersOnly: false }).map((i) => i.label)).toEqual([".mozilla/"]);
  });

  it.each([
    ["plain-name_1.2,3:4@5%6+7=8/x", "plain-name_1.2,3:4@5%6+7=8/x"],
    ["naïve файл", "naïve\\ файл"],
    ["a*b?c[d]{e}", "a\\*b\\?c\\[d\\]\\{e\\}"],
    ["!#~$&;|<>()'\"`\\", "\\!\\#\\~\\$\\&\\;\\|\\<\\>\\(\\)\\'\\\"\\`\\\\"],
  ])("escapes %j as %j", (name, want) => expect(escapeForShell(name)).toBe(want));
});

describe("the model's answers", () => {
  it.each([
    ["ls -la", "ls -la"],
    ["```bash\n$ cd /tmp\n# go there\nls\n```\nThat lists it.", "cd /tmp && ls"],
    ["`du -sh .`", "du -sh ."],
    ["ls\rrm x", "ls && rm x"],
    ["echo \x1b[201~", ""],
    ["\n\n", ""],
  ])("%j cleans to %j", (reply, want) => expect(cleanModelCommand(reply)).toBe(want));

  it.each([
    ["git push", "git push"],
    ["none", null],
    ["NONE", null],
    ["", null],
    ["x".repeat(201), null],
  ])("a next-command reply %j gives %j", (reply, want) => expect(nextCommandOf(reply)).toBe(want));

  it("asks in the session's shell", () => {
    expect(shellName("posix")).toBe("a POSIX shell (bash or zsh)");
    expect(nextCommandSystem("powershell")).toContain("in PowerShell. Reply with only that command");
    expect(plainEnglishSystem("cmd")).toContain("one shell command for cmd.exe. Reply");
    expect(nextCommandUser(["a", "b", "c", "d", "e", "f", "g", "h", "i"], 2)).toBe("Recent commands (oldest first):\nb\nc\nd\ne\nf\ng\nh\ni\nThe last one exited with status 2.");
    expect(plainEnglishUser("u@web", "/srv", "find big files")).toBe("Host: u@web\nWorking directory: /srv\n\nRequest: find big files");
  });

  it("asks once in 20 seconds for the whole page", () => {
    let t = 1_000;
    const gate = new RateGate(20_000, () => t);
    expect(gate.take()).toBe(true);
    t += 19_999;
    expect(gate.take()).toBe(false);
    t += 1;
    expect(gate.take()).toBe(true);
  });
});

describe("the failure chip", () => {
  it("does not count exit 130 as a failure", () => {
    expect(commandFailed(130, "")).toBe(false);
    expect(commandFailed(3, "")).toBe(true);
    expect(commandFailed(null, "cat: /nope: No such file or directory")).toBe(true);
  });

  it("sends the command, the status and the last output", () => {
    expect(chipLabel(null)).toBe("Command failed");
    expect(chipLabel(128)).toBe("Exit 128");
    expect(chipMessage("explain", "u@web", "git status", 128)).toBe(
      "This command failed in u@web with exit status 128:\n\ngit status\n\nExplain what went wrong in plain language.",
    );
    expect(chipMessage("fix", "u@web", "cat /nope", null)).toBe(
      "This command failed in u@web with an error:\n\ncat /nope\n\nSuggest a fix. Put the corrected command in its own code block.",
    );
    expect(chipAttachment("x".repeat(70), "")).toEqual({ label: "Output of " + "x".repeat(60), text: "(no output)" });
    expect(chipAttachment("ls", "a".repeat(5000)).text).toHaveLength(4000);
  });
});
