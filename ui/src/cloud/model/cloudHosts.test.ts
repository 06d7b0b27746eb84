import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../hosts/model/normalise";
import {
  cloudCredentialKey,
  cloudProviders,
  failedRegions,
  hostFromInstance,
  instanceAddress,
  loadCloudCredentials,
  reconcileCloudHosts,
  regionsOfText,
  saveCloudCredentials,
  withDiscoveryKey,
  type ApiKeyVault,
  type CloudInstance,
  type CloudListing,
  type CloudProviderId,
} from "./cloudHosts";

function server(over: Partial<CloudInstance> = {}): CloudInstance {
  return { id: "i-1", name: "web", region: "eu-west-1a", state: "running", publicIpv4: null, privateIpv4: null, publicIpv6: null, dnsName: null, tags: [], platform: null, ...over };
}

function memoryVault(entries: Record<string, string> = {}, locked = false): ApiKeyVault & { entries: Record<string, string> } {
  return {
    entries,
    isLocked: () => locked,
    getApiKey: (n) => (locked ? undefined : entries[n]),
    setApiKey: async (n, v) => {
      if (locked) throw new Error("The vault is locked. Unlock it to use saved credentials.");
      if (v.trim()) entries[n] = v.trim();
      else delete entries[n];
    },
  };
}

describe("cloud records", () => {
  it("lists the providers in their order with their default users", () => {
    expect(cloudProviders.map((p) => [p.id, p.name, p.auth, p.defaultUser])).toEqual([
      ["aws", "AWS EC2", "aws", "ec2-user"],
      ["digitalocean", "DigitalOcean", "token", "root"],
      ["hetzner", "Hetzner Cloud", "token", "root"],
      ["linode", "Linode", "token", "root"],
      ["vultr", "Vultr", "token", "root"],
    ]);
    expect(cloudCredentialKey("vultr")).toBe("cloud-vultr");
  });

  it("replaces the whole settings object with one key changed", () => {
    expect(withDiscoveryKey(undefined, "address", "private")).toEqual({ address: "private" });
    expect(withDiscoveryKey({ awsRegions: ["eu-west-1"], address: "private" }, "awsRegions", [])).toEqual({ awsRegions: [], address: "private" });
  });

  it.each([
    ["public v4 first", { publicIpv4: "1.2.3.4", publicIpv6: "2001:db8::1", privateIpv4: "10.0.0.1" }, "public", "1.2.3.4"],
    ["public v6 next", { publicIpv6: "2001:db8::1", dnsName: "a.example" }, "public", "2001:db8::1"],
    ["DNS name only", { dnsName: "ec2-1.compute.amazonaws.com" }, "public", "ec2-1.compute.amazonaws.com"],
    ["private only in public mode", { privateIpv4: "10.0.0.1" }, "public", "10.0.0.1"],
    ["private mode", { publicIpv4: "1.2.3.4", privateIpv4: "10.0.0.1" }, "private", "10.0.0.1"],
    ["private mode without private", { publicIpv4: "1.2.3.4" }, "private", "1.2.3.4"],
    ["other mode", { privateIpv4: "10.0.0.1" }, "odd", "10.0.0.1"],
    ["no address", {}, "public", undefined],
  ])("picks the address: %s", (_n, over, mode, want) => {
    expect(instanceAddress(server(over), mode)).toBe(want);
  });

  it("builds a host from a server", () => {
    expect(hostFromInstance(server({ publicIpv4: "1.2.3.4", tags: ["env=prod", "aws", "web", "web"] }), "aws", { group: " AWS ", username: " ", address: "public" })).toEqual({
      name: "web",
      host: "1.2.3.4",
      port: 22,
      username: "ec2-user",
      authType: "agent",
      defaultDirectory: "~",
      tags: ["aws", "web"],
      autoReconnect: true,
      reconnectIntervalSec: 5,
      maxReconnectAttempts: 5,
      cloud: { provider: "aws", instanceId: "i-1", region: "eu-west-1a" },
      group: "AWS",
    });
    const many = hostFromInstance(server({ name: "", region: "", dnsName: "d", tags: ["a", "b", "k=v", "c", "d", "e", "f"] }), "hetzner", { group: "", username: " admin ", address: "public" });
    expect(many).toMatchObject({ name: "i-1", username: "admin", tags: ["hetzner", "a", "b", "c", "d", "e"], cloud: { provider: "hetzner", instanceId: "i-1" } });
    expect(many).not.toHaveProperty("group");
    expect(many?.cloud).not.toHaveProperty("region");
    expect(hostFromInstance(server(), "aws", { group: "", username: "", address: "public" })).toBeUndefined();
  });

  it("reads failed regions from warnings", () => {
    expect(failedRegions(["eu-west-1: The request timed out.", " us-east-1 : x", "Bad Region: y", "no colon", ": empty"])).toEqual(["eu-west-1", "us-east-1"]);
  });

  it("splits the region text at runs of white space and commas", () => {
    expect(regionsOfText(" eu-west-1,, us-east-1 \n,ap-south-1")).toEqual(["eu-west-1", "us-east-1", "ap-south-1"]);
    expect(regionsOfText(" , ")).toEqual([]);
  });
});

describe("cloud credentials in the vault", () => {
  it.each([
    ["a token", "digitalocean", "dop_v1_abc", { token: "dop_v1_abc" }],
    ["AWS keys", "aws", '{"accessKeyId":"AKIA","secretAccessKey":"s","sessionToken":"t"}', { accessKeyId: "AKIA", secretAccessKey: "s", sessionToken: "t" }],
    ["AWS text that is not JSON", "aws", "AKIA:secret", undefined],
    ["AWS without the secret", "aws", '{"accessKeyId":"AKIA"}', undefined],
    ["AWS without the key id", "aws", '{"secretAccessKey":"s"}', undefined],
  ] as const)("loads %s", (_n, provider, stored, want) => {
    expect(loadCloudCredentials(memoryVault({ [cloudCredentialKey(provider)]: stored }), provider)).toEqual(want);
  });

  it("loads nothing while the vault is locked", () => {
    expect(loadCloudCredentials(memoryVault({ "cloud-linode": "t" }, true), "linode")).toBeUndefined();
  });

  it("saves tokens trimmed, AWS as JSON without a blank session token, and deletes", async () => {
    const v = memoryVault();
    await saveCloudCredentials(v, "vultr", { token: "  tok  " });
    await saveCloudCredentials(v, "aws", { accessKeyId: " AKIA ", secretAccessKey: " s ", sessionToken: "  " });
    expect(v.entries).toEqual({ "cloud-vultr": "tok", "cloud-aws": '{"accessKeyId":"AKIA","secretAccessKey":"s"}' });
    await saveCloudCredentials(v, "vultr", undefined);
    expect(v.entries).toEqual({ "cloud-aws": '{"accessKeyId":"AKIA","secretAccessKey":"s"}' });
    await expect(saveCloudCredentials(memoryVault({}, true), "aws", { accessKeyId: "a", secretAccessKey: "b" })).rejects.toThrow("The vault is locked");
  });
});

describe("reconcileCloudHosts", () => {
  const imported = (id: string, instanceId: string, host: string, region?: string, missingSince?: number, provider = "aws"): SavedHost => ({
    id,
    host,
    cloud: { provider, instanceId, ...(region ? { region } : {}), ...(missingSince ? { missingSince } : {}) },
  });
  const listed = (instances: CloudInstance[], warnings: string[] = []) => ({ instances, warnings });

  it.each([
    ["a host of a failed region counts unchanged", [imported("h1", "i-9", "1.1.1.1", "eu-west-1a")], listed([], ["eu-west-1: The request timed out."]), ["eu-west-1", "us-east-1"], [], 1],
    ["a host of a region not typed counts unchanged", [imported("h1", "i-9", "1.1.1.1", "ap-south-1a")], listed([]), ["eu-west-1"], [], 1],
    ["a host of a typed region not listed is missing", [imported("h1", "i-9", "1.1.1.1", "eu-west-1b")], listed([]), ["eu-west-1"], ["missing h1"], 0],
    ["a token host without region is missing", [imported("h1", "9", "1.1.1.1", undefined, undefined, "digitalocean")], listed([]), undefined, ["missing h1"], 0, "digitalocean"],
    ["a host without region with AWS warnings counts unchanged", [imported("h1", "i-9", "1.1.1.1")], listed([], ["us-east-1: HTTP 500"]), undefined, [], 1],
    ["a flagged host back at the same address", [imported("h1", "i-1", "1.2.3.4", "eu-west-1a", 5)], listed([server({ publicIpv4: "1.2.3.4" })]), [], ["back h1"], 0],
    ["a flagged host back at a new address", [imported("h1", "i-1", "1.1.1.1", "eu-west-1a", 5)], listed([server({ publicIpv4: "1.2.3.4" })]), [], ["back h1 1.2.3.4"], 0],
    ["a moved server", [imported("h1", "i-1", "1.1.1.1", "eu-west-1a")], listed([server({ publicIpv4: "1.2.3.4" })]), [], ["address h1 1.2.3.4"], 0],
    ["a server at the same address", [imported("h1", "i-1", "1.2.3.4", "eu-west-1a")], listed([server({ publicIpv4: "1.2.3.4" })]), [], [], 1],
    ["hosts of other providers and plain hosts are passed over", [imported("h1", "i-1", "1.1.1.1", "x", undefined, "vultr"), { id: "h2", host: "a" }], listed([]), [], [], 0],
  ] as [string, SavedHost[], CloudListing, string[] | undefined, string[], number, CloudProviderId?][])("%s", (_n, hosts, listing, regions, want, unchanged, provider = "aws") => {
    const r = reconcileCloudHosts(hosts, provider, listing, { address: "public", regions });
    expect(r.changes.map((c) => [c.kind, c.host.id, c.to].filter((x) => x !== undefined).join(" "))).toEqual(want);
    expect(r.unchanged).toBe(unchanged);
  });

  it("offers the servers not imported yet in listing order", () => {
    const r = reconcileCloudHosts([imported("h1", "i-2", "1.1.1.1", "eu-west-1a")], "aws", listed([server({ id: "i-3" }), server({ id: "i-2" }), server({ id: "i-1" })]), { address: "public" });
    expect(r.newInstances.map((i) => i.id)).toEqual(["i-3", "i-1"]);
  });
});
