// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { preImportCheck } from "./checks";
import { ENCRYPTED_BACKUP_WARNING, readJsonHosts } from "./jsonHosts";

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), "utf8");

describe("JSON host lists", () => {
  it("reads a Termius-style export with nested groups and a parent loop", () => {
    expect(readJsonHosts(fixture("termius.json"))).toEqual({
      candidates: [
        {
          key: "json-0", name: "web eu", group: "Company/Prod/EU", host: "web.eu.example", port: 2201,
          username: "deploy", protocol: "ssh", password: "s3cret", keyPath: "\\\\fileserver\\keys\\id", tags: ["prod", "web"],
        },
        { key: "json-1", name: "ring", group: "Ring B/Ring A", host: "ring.example", port: 22, username: "loop", protocol: "ssh", tags: ["x", "y"] },
        {
          key: "json-2", name: "10.1.2.3", group: "Lab/Bench", host: "10.1.2.3", port: 2022, username: "ops",
          protocol: "ssh", tags: [], startupCommand: "htop",
        },
        { key: "json-3", name: "telnet box", group: "Company/Prod", host: "tn.example", port: 23, username: "", protocol: "telnet", tags: [] },
        { key: "json-6", name: "number port", group: "Unknown id", host: "np.example", port: 22, username: "", protocol: "ssh", tags: [] },
      ],
      skipped: [
        { name: "desktop", reason: "rdp connections aren't supported" },
        { name: "Entry 6", reason: "No host name or IP address" },
      ],
      warnings: [],
    });
  });

  it("reads our own host export back", () => {
    const batch = readJsonHosts(fixture("quenvel-hosts.json"));
    expect(batch.candidates.map(preImportCheck)).toEqual([
      {
        key: "json-0", name: "api", group: "Prod/EU", host: "api.example", port: 2222, username: "deploy", protocol: "ssh",
        keyPath: "~/.ssh/id_ed25519", startupCommand: "tmux attach", tags: ["prod", "api"],
      },
      {
        key: "json-1", name: "local", host: "localhost", port: 22, username: "", protocol: "ssh", tags: [],
        notes: ["Its startup command wasn't imported: this host is this computer."],
      },
      { key: "json-2", name: "router", group: "Lab", host: "192.168.1.1", port: 23, username: "", protocol: "telnet", tags: [] },
    ]);
    expect(batch.skipped).toEqual([{ name: "console", reason: "serial connections aren't supported" }]);
  });

  it.each([
    ['[{"host": "a.example"}, [1], 5]', ["a.example"], []],
    ['{"data": {"hosts": [{"ip": "b.example"}]}}', ["b.example"], []],
    ['{"data": {"other": []}, "servers": [{"server": "c.example"}]}', ["c.example"], []],
    ['\uFEFF{"hosts": []}', [], ["No hosts were found in this file."]],
    ['{"format": "quenvel-backup", "hosts": [{"host": "x"}]}', [], [ENCRYPTED_BACKUP_WARNING]],
    ["5", [], ["No hosts were found in this file."]],
  ])("%s", (text, hosts, warnings) => {
    const batch = readJsonHosts(text);
    expect(batch.candidates.map((c) => c.host)).toEqual(hosts);
    expect(batch.warnings).toEqual(warnings);
  });

  it("names the parser's complaint", () => {
    let message = "";
    try {
      JSON.parse("{nope");
    } catch (e) {
      message = (e as Error).message;
    }
    expect(readJsonHosts("{nope").warnings).toEqual([`This file isn't valid JSON (${message}).`]);
  });
});
