import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { persistence } from "../../state/store/persistence";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import type { CredentialVault } from "../../vault/store/credentialVault";
import { replacePageVaultForTests } from "../../vault/store/pageVault";
import { keyringVaultForTests, memoryKeyring } from "../../vault/store/vaultForTests";
import { installVault } from "../../vault/store/vault";
import type { CloudInstance, CloudListing } from "../model/cloudHosts";

// The listing command answers from `answer`; the rest is the page's own stores.
const calls: Record<string, unknown>[] = [];
let answer: (args: Record<string, unknown>) => CloudListing = () => ({ instances: [], warnings: [] });
vi.mock("../../bridge/bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge/bridge")>();
  return {
    ...real,
    isDesktop: () => true,
    invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
      if (command !== "cloud_list_instances") throw new Error("unexpected " + command);
      calls.push(args);
      return answer(args);
    },
  };
});
const { CloudImportDialog } = await import("./CloudImportDialog");

const TOKEN = "dop_v1_secret_token_5e1f";
const server = (id: string, name: string, ip: string | null, over: Partial<CloudInstance> = {}): CloudInstance => ({
  id, name, region: "fra1", state: "active", publicIpv4: ip, privateIpv4: null, publicIpv6: null, dnsName: null, tags: ["web", "env:prod"], platform: null, ...over,
});

const keyring = memoryKeyring();

let v: CredentialVault;
beforeEach(async () => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  localStorage.clear();
  calls.length = 0;
  v = await keyringVaultForTests(keyring);
  replacePageVaultForTests(v);
  installVault(v);
  useTerminalStore.setState({ savedHosts: [], settings: {} });
});
afterEach(() => {
  cleanup();
  installVault(null);
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label, { selector: "input" }), { target: { value } });
const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
};
const hosts = () => useTerminalStore.getState().savedHosts;

describe("CloudImportDialog", () => {
  it("lists with a typed token, imports, reviews and removes the credentials", async () => {
    answer = () => ({ instances: [server("1", "web-1", "203.0.113.1"), server("2", "web-2", "203.0.113.2"), server("3", "", null)], warnings: [] });
    render(<CloudImportDialog onClose={() => {}} />);
    expect(button("List servers").disabled).toBe(true);
    type("API token", TOKEN);
    await click("List servers");
    await screen.findByText("Servers not imported yet (3)");
    expect(calls[0]).toEqual({ provider: "digitalocean", credentials: { token: TOKEN }, regions: null });
    expect(v.getApiKey("cloud-digitalocean")).toBe(TOKEN);
    expect(JSON.stringify(localStorage)).not.toContain(TOKEN);
    expect(JSON.stringify(useTerminalStore.getState().settings)).not.toContain(TOKEN);
    expect(screen.getByText("API token saved in the vault")).toBeTruthy();
    expect((screen.getByLabelText("3") as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText("No address · fra1 · web, env:prod")).toBeTruthy();

    fireEvent.click(screen.getByLabelText("web-1"));
    fireEvent.click(screen.getByLabelText("web-2"));
    await click("Import 2 servers");
    await screen.findByText("Imported 2 servers.");
    expect(hosts().map((h) => [h.name, h.host, h.group, h.username, h.tags, h.cloud])).toEqual([
      ["web-1", "203.0.113.1", "DigitalOcean", "root", ["digitalocean", "web", "env:prod"], { provider: "digitalocean", instanceId: "1", region: "fra1" }],
      ["web-2", "203.0.113.2", "DigitalOcean", "root", ["digitalocean", "web", "env:prod"], { provider: "digitalocean", instanceId: "2", region: "fra1" }],
    ]);
    expect(button("Done")).toBeTruthy();
    expect(useTerminalStore.getState().settings.hostDiscovery).toEqual({ usernames: { digitalocean: "root" } });

    // One server moved, the other is gone.
    answer = () => ({ instances: [server("1", "web-1", "203.0.113.9"), server("3", "", null)], warnings: [] });
    await click("List again");
    await screen.findByText("Imported earlier: 2 to review");
    expect(calls[1]).toEqual({ provider: "digitalocean", credentials: { token: TOKEN }, regions: null });
    screen.getByText("New address 203.0.113.9 (was 203.0.113.1)");
    screen.getByText("Not found at DigitalOcean. Tick to delete the host");
    const confirm = vi.spyOn(dialogs, "confirm").mockResolvedValue(false);
    await click("Apply changes");
    await screen.findByText("Updated 1 host.");
    expect(confirm).not.toHaveBeenCalled();
    expect(hosts()[0].host).toBe("203.0.113.9");
    const flagged = (hosts()[1].cloud as { missingSince?: number }).missingSince;
    expect(typeof flagged).toBe("number");
    screen.getByText("Not found at DigitalOcean (flagged earlier). Tick to delete the host");

    // Ticking the missing host asks; declining changes nothing.
    fireEvent.click(screen.getByLabelText("web-2"));
    const before = JSON.stringify(hosts());
    await click("Apply changes");
    expect(confirm).toHaveBeenCalledWith(
      expect.objectContaining({ title: "Delete 1 host?", message: "\"web-2\" and its saved credentials will be deleted. This can\u2019t be undone.", confirmText: "Delete", isDestructive: true }),
    );
    expect(JSON.stringify(hosts())).toBe(before);

    // Remove: asked, the entry deleted, the form back, the hosts kept.
    confirm.mockResolvedValue(true);
    await click("Remove");
    expect(confirm).toHaveBeenLastCalledWith(
      expect.objectContaining({ title: "Remove credentials?", message: "The DigitalOcean credentials are deleted from the vault. Imported hosts are kept." }),
    );
    await waitFor(() => expect(v.getApiKey("cloud-digitalocean")).toBeUndefined());
    // The vault forgets the key before the dialog draws the form again.
    await screen.findByLabelText("API token", { selector: "input" });
    expect(screen.queryByText("Imported earlier: 2 to review")).toBeNull();
    expect(hosts()).toHaveLength(2);
  });

  it("files a listing only under the provider it was asked of", async () => {
    await v.setApiKey("cloud-digitalocean", TOKEN);
    await v.setApiKey("cloud-hetzner", TOKEN);
    let reply: (l: CloudListing) => void = () => {};
    answer = () => new Promise<CloudListing>((r) => (reply = r)) as never;
    render(<CloudImportDialog onClose={() => {}} />);
    await click("List servers");
    fireEvent.click(screen.getByRole("radio", { name: "Hetzner Cloud" }));
    await act(async () => reply({ instances: [server("1", "web-1", "203.0.113.1")], warnings: [] }));
    expect(calls[0]).toMatchObject({ provider: "digitalocean" });
    expect(screen.queryByText("Servers not imported yet (1)")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "DigitalOcean" }));
    expect(screen.queryByText("Servers not imported yet (1)")).toBeNull();
  });

  it("stores the AWS regions as typed even when the listing fails", async () => {
    answer = () => {
      throw "eu-west-1: AWS rejected the access key (HTTP 401). Check the key id and secret.";
    };
    render(<CloudImportDialog onClose={() => {}} />);
    fireEvent.click(screen.getByRole("radio", { name: "AWS EC2" }));
    type("Access key id", "AKIAIOSFODNN7EXAMPLE");
    type("Secret access key", "wJalr-secret");
    type("Session token", "   ");
    type("Regions", " eu-west-1,, us-east-1 ");
    await click("List servers");
    await screen.findByText("eu-west-1: AWS rejected the access key (HTTP 401). Check the key id and secret.");
    expect(useTerminalStore.getState().settings.hostDiscovery).toEqual({ awsRegions: ["eu-west-1", "us-east-1"] });
    expect(calls[0]).toEqual({
      provider: "aws",
      credentials: { accessKeyId: "AKIAIOSFODNN7EXAMPLE", secretAccessKey: "wJalr-secret", sessionToken: "   " },
      regions: ["eu-west-1", "us-east-1"],
    });
    expect(v.getApiKey("cloud-aws")).toBe('{"accessKeyId":"AKIAIOSFODNN7EXAMPLE","secretAccessKey":"wJalr-secret"}');
    screen.getByText("Access key AKIAIOSF… saved in the vault");
  });
});
