// @vitest-environment node
import { describe, expect, it } from "vitest";
import { preImportCheck } from "./checks";
import type { ImportCandidate } from "./types";

const base: ImportCandidate = { key: "k", name: "n", host: "db", port: 22, username: "", protocol: "ssh", tags: [] };
const remote = (p: string) => `The key file ${p} is on another computer, so it wasn't imported.`;
const local = "Its startup command wasn't imported: this host is this computer.";

describe("pre-import check", () => {
  it.each([
    [{ keyPath: "\\\\srv\\k" }, {}, [remote("\\\\srv\\k")]],
    [{ keyPath: "//srv/k" }, {}, [remote("//srv/k")]],
    [{ keyPath: "/\\srv\\k" }, {}, [remote("/\\srv\\k")]],
    [{ keyPath: "\\??\\C:\\k" }, {}, [remote("\\??\\C:\\k")]],
    [{ keyPath: "C:\\k" }, { keyPath: "C:\\k" }, undefined],
    [{ host: " 127.0.0.1 ", startupCommand: "ls" }, { host: " 127.0.0.1 " }, [local]],
    [{ host: "LocalHost", startupCommand: "ls" }, { host: "LocalHost" }, [local]],
    [{ host: "", startupCommand: "ls" }, { host: "" }, [local]],
    // With a user it is an SSH server on this computer's address, whose command is its own.
    [{ host: "127.0.0.1", username: "me", startupCommand: "ls" }, { host: "127.0.0.1", username: "me", startupCommand: "ls" }, undefined],
    [{ startupCommand: "ls" }, { startupCommand: "ls" }, undefined],
    [{ host: "localhost", protocol: "telnet", startupCommand: "ls" }, { host: "localhost", protocol: "telnet", startupCommand: "ls" }, undefined],
    [{ notes: ["first"], keyPath: "//x" }, {}, ["first", remote("//x")]],
    [{ notes: [] }, {}, undefined],
  ] as [Partial<ImportCandidate>, Partial<ImportCandidate>, string[] | undefined][])("%j", (input, kept, notes) => {
    const out = preImportCheck({ ...base, ...input });
    const want: ImportCandidate = { ...base, ...kept };
    if (notes) want.notes = notes;
    expect(out).toStrictEqual(want);
  });
});
