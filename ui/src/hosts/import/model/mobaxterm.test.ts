// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { readMobaxterm } from "./mobaxterm";

const bytes = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url));

describe("MobaXterm bookmarks", () => {
  it("reads MobaXterm.ini in windows-1252", () => {
    const text = new TextDecoder("windows-1252").decode(bytes("MobaXterm.ini"));
    expect(readMobaxterm(text)).toEqual({
      candidates: [
        {
          key: "moba-1", name: "Caf\u00e9 server", host: "cafe.example", port: 2222, username: "ren\u00e9", protocol: "ssh",
          keyPath: "C:\\keys\\cafe.ppk", startupCommand: "cd /srv; ls", tags: ["mobaxterm"],
        },
        {
          key: "moba-4", name: "Gateway box", group: "Prod/EU", host: "gw.example", port: 22, username: "ops", protocol: "ssh",
          tags: ["mobaxterm"],
          notes: [
            "Key file _ProfileDir_\\.ssh\\id_rsa uses a MobaXterm folder; pick it again after importing.",
            "The proxy or gateway setting isn't imported.",
          ],
        },
        { key: "moba-5", name: "Old switch", group: "Prod/EU", host: "switch.example", port: 23, username: "admin", protocol: "telnet", tags: ["mobaxterm"] },
      ],
      skipped: [
        { name: "Remote desktop", reason: "RDP sessions aren't supported" },
        { name: "Blank", reason: "No host name" },
        { name: "Odd", reason: "This kind of sessions aren't supported" },
      ],
      warnings: [],
    });
  });

  it("reads a .mxtsessions export with escapes and sub-folders", () => {
    const batch = readMobaxterm(new TextDecoder().decode(bytes("export.mxtsessions")));
    expect(batch.candidates).toEqual([
      {
        key: "moba-1", name: "lab#1", group: "Lab/Rack 1", host: "10.0.0.7", port: 22, username: "pi", protocol: "ssh",
        keyPath: "C:\\keys\\lab.pem", startupCommand: 'echo "hi" | wc', tags: ["mobaxterm"],
      },
    ]);
    expect(batch.skipped).toEqual([{ name: "Files", reason: "SFTP sessions aren't supported" }]);
  });

  it("warns when there are no bookmarks", () => {
    expect(readMobaxterm("[Misc]\nWeb= #109#0%h%22\n[bookmarksX]\n").warnings).toEqual([
      "No MobaXterm bookmarks were found in this file.",
    ]);
    expect(readMobaxterm("[BOOKMARKS_12]\n").warnings).toEqual([]);
  });
});
