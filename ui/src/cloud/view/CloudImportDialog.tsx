// "Import from cloud providers": list an account's servers with the core, import the new ones as
// saved hosts and review the hosts imported earlier. Credentials live only in the vault.
import { useState } from "react";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { Badge, Button, Dialog, EmptyState, Field, Input, SecretInput, SegmentedControl } from "../../kit/ui";
import { Check } from "../../hosts/import/view/parts";
import type { SavedHost } from "../../hosts/model/normalise";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import { pageVault } from "../../vault/store/pageVault";
import { useVaultChanges, useVaultState } from "../../vault/view/MasterPasswordSection";
import {
  cloudLinkOf,
  cloudProvider,
  cloudProviders,
  discoveryDefaults,
  hostFromInstance,
  instanceAddress,
  loadCloudCredentials,
  reconcileCloudHosts,
  regionsOfText,
  saveCloudCredentials,
  usernameFor,
  withDiscoveryKey,
  type AddressMode,
  type CloudCredentials,
  type CloudHostChange,
  type CloudListing,
  type CloudProviderId,
  type HostDiscoverySettings,
} from "../model/cloudHosts";
import { changeKey, changeText, deleteQuestion, importedText, serverLine, updatedText, upToDateText } from "../model/dialogTexts";

const EMPTY_FORM: CloudCredentials = { token: "", accessKeyId: "", secretAccessKey: "", sessionToken: "" };
type Status = { tone: "success" | "warning"; text: string };

const errorOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
const blank = (v: string | undefined) => !v || v.trim() === "";

function useDiscoverySettings(): [HostDiscoverySettings | undefined, <K extends keyof HostDiscoverySettings>(k: K, v: HostDiscoverySettings[K]) => void] {
  const current = useTerminalStore((s) => s.settings.hostDiscovery) as HostDiscoverySettings | undefined;
  const write = <K extends keyof HostDiscoverySettings>(k: K, v: HostDiscoverySettings[K]) => {
    const now = useTerminalStore.getState().settings.hostDiscovery as HostDiscoverySettings | undefined;
    useTerminalStore.getState().updateSettings({ hostDiscovery: withDiscoveryKey(now, k, v) });
  };
  return [current, write];
}

export function CloudImportDialog({ onClose }: { onClose: () => void }) {
  const desktop = isDesktop();
  const vaultState = useVaultState();
  useVaultChanges();
  const locked = !vaultState.isUnlocked;
  const saved = useTerminalStore((s) => s.savedHosts);
  const [discovery, writeDiscovery] = useDiscoverySettings();
  const settings = discoveryDefaults(discovery);

  const [provider, setProvider] = useState<CloudProviderId>("digitalocean");
  const p = cloudProvider(provider)!;
  const stored = locked ? undefined : loadCloudCredentials(pageVault(), provider);
  const [changing, setChanging] = useState(false);
  const [form, setForm] = useState<CloudCredentials>(EMPTY_FORM);
  const [regionText, setRegionText] = useState(settings.awsRegions.join(", "));
  // A listing counts only for the provider it was asked of: switching providers while one is
  // listing must not file its servers under the other.
  const [listed, setListed] = useState<{ provider: CloudProviderId; listing: CloudListing } | null>(null);
  const listing = listed?.provider === provider ? listed.listing : null;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const [ticks, setTicks] = useState<Record<string, boolean>>({});
  const [reviewTicks, setReviewTicks] = useState<Record<string, boolean>>({});
  const [group, setGroup] = useState(p.name);
  const [username, setUsername] = useState(usernameFor(discovery, provider));
  const formShown = !locked && (!stored || changing);
  const address: AddressMode = settings.address;

  const choose = (id: CloudProviderId) => {
    setProvider(id);
    setListed(null);
    setForm(EMPTY_FORM);
    setChanging(false);
    setError(null);
    setStatus(null);
    setGroup(cloudProvider(id)!.name);
    setUsername(usernameFor(discovery, id));
  };

  const regions = p.auth === "aws" ? regionsOfText(regionText) : undefined;
  const review = listing ? reconcileCloudHosts(saved, provider, listing, { address, regions }) : null;

  const list = async () => {
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      let credentials = stored;
      if (formShown) {
        await saveCloudCredentials(pageVault(), provider, form);
        credentials = p.auth === "aws" ? { accessKeyId: form.accessKeyId, secretAccessKey: form.secretAccessKey, sessionToken: form.sessionToken } : { token: form.token };
        setChanging(false);
        setForm(EMPTY_FORM);
      }
      if (!credentials) {
        setError("Enter credentials first.");
        return;
      }
      if (regions) writeDiscovery("awsRegions", regions);
      const asked = provider;
      const result = await invokeCommand<CloudListing>("cloud_list_instances", { provider: asked, credentials, regions: regions ?? null });
      setListed({ provider: asked, listing: result });
      setTicks({});
      setReviewTicks({});
    } catch (e) {
      setError(errorOf(e));
    } finally {
      setBusy(false);
    }
  };

  const tickedNew = review ? review.newInstances.filter((i) => ticks[i.id] && instanceAddress(i, address)) : [];

  const importTicked = async () => {
    if (tickedNew.length === 0) return;
    setBusy(true);
    setStatus(null);
    const name = username.trim();
    writeDiscovery("usernames", { ...settings.usernames, [provider]: name });
    const issues: string[] = [];
    let count = 0;
    for (const i of tickedNew) {
      const host = hostFromInstance(i, provider, { group, username: name, address });
      if (!host) {
        issues.push((i.name || i.id) + ": no IP address yet.");
        continue;
      }
      try {
        await useTerminalStore.getState().addHost(host);
        count++;
      } catch (e) {
        issues.push((i.name || i.id) + ": " + errorOf(e));
      }
    }
    setTicks({});
    setStatus({ tone: issues.length > 0 ? "warning" : "success", text: importedText(count, issues) });
    setBusy(false);
  };

  const ticked = (c: CloudHostChange) => reviewTicks[changeKey(c)] ?? c.kind !== "missing";

  const apply = async () => {
    if (!review) return;
    const doomed = review.changes.filter((c) => c.kind === "missing" && ticked(c)).map((c) => c.host);
    if (doomed.length > 0) {
      const q = deleteQuestion(doomed);
      if (!(await dialogs.confirm({ ...q, confirmText: "Delete", isDestructive: true }))) return;
    }
    setBusy(true);
    setError(null);
    const store = useTerminalStore.getState();
    let updated = 0;
    let deleted = 0;
    try {
      for (const c of review.changes) {
        const link = cloudLinkOf(c.host)!;
        if (c.kind === "missing") {
          if (ticked(c)) {
            await store.deleteHost(c.host.id);
            deleted++;
          } else if (typeof link.missingSince !== "number") {
            await store.updateHost(c.host.id, { cloud: { ...link, missingSince: Date.now() } });
          }
        } else if (ticked(c)) {
          const { missingSince: _m, ...rest } = link;
          const region = c.instance?.region || link.region;
          const changes: Partial<SavedHost> = { cloud: { ...rest, ...(region ? { region } : {}) } };
          if (c.to) changes.host = c.to;
          await store.updateHost(c.host.id, changes);
          updated++;
        }
      }
      setReviewTicks({});
      setStatus({ tone: "success", text: updatedText(updated, deleted) });
    } catch (e) {
      setError(errorOf(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    const yes = await dialogs.confirm({
      title: "Remove credentials?",
      message: "The " + p.name + " credentials are deleted from the vault. Imported hosts are kept.",
      confirmText: "Remove",
      isDestructive: true,
    });
    if (!yes) return;
    try {
      await saveCloudCredentials(pageVault(), provider, undefined);
      setListed(null);
    } catch (e) {
      setError(errorOf(e));
    }
  };

  const formComplete = p.auth === "aws" ? !blank(form.accessKeyId) && !blank(form.secretAccessKey) : !blank(form.token);
  const canList = !locked && desktop && (formShown ? formComplete : !!stored);
  const importLabel = tickedNew.length > 0 ? "Import " + tickedNew.length + " server" + (tickedNew.length === 1 ? "" : "s") : "Import";

  const footer = (
    <>
      <Button onClick={onClose}>{status?.tone === "success" ? "Done" : "Cancel"}</Button>
      {listing && !formShown ? (
        <Button variant="primary" loading={busy} disabled={busy || tickedNew.length === 0} onClick={importTicked}>
          {importLabel}
        </Button>
      ) : (
        <Button variant="primary" loading={busy} disabled={busy || !canList} onClick={list}>
          List servers
        </Button>
      )}
    </>
  );
  const set = (k: keyof CloudCredentials) => (e: { target: { value: string } }) => setForm((f) => ({ ...f, [k]: e.target.value }));

  return (
    <Dialog open onClose={onClose} title="Import from cloud providers" description="List your servers and import them as hosts" size="lg" footer={footer} panelAttributes={{ "data-cloud-import": "" }}>
      <div className="flex flex-col gap-3">
        <SegmentedControl mode="radio" aria-label="Provider" items={cloudProviders.map((c) => ({ value: c.id, label: c.name }))} value={provider} onChange={choose} />
        {!desktop && <p className="text-sm text-warning">Listing cloud servers needs the Quenvel desktop app.</p>}
        {locked ? (
          <div className="flex items-center gap-2 text-sm text-warning">
            <span>The vault is locked. Provider credentials are kept in the vault; unlock it to continue.</span>
            <Button size="sm" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "unlock")}>
              Unlock
            </Button>
          </div>
        ) : (
          <>
            {formShown && p.auth === "aws" && (
              <>
                <Field label="Access key id">
                  <Input aria-label="Access key id" mono placeholder="AKIA…" value={form.accessKeyId} onChange={set("accessKeyId")} />
                </Field>
                <Field label="Secret access key">
                  <SecretInput aria-label="Secret access key" revealLabel="secret access key" value={form.secretAccessKey} onChange={set("secretAccessKey")} />
                </Field>
                <Field label="Session token" hint="Only for temporary credentials">
                  <SecretInput aria-label="Session token" revealLabel="session token" value={form.sessionToken} onChange={set("sessionToken")} />
                </Field>
                <p className="text-xs text-subtle">{p.tokenHint + ". Saved in the vault."}</p>
              </>
            )}
            {formShown && p.auth === "token" && (
              <Field label="API token" hint={p.tokenHint + ". Saved in the vault"}>
                <SecretInput aria-label="API token" revealLabel="API token" value={form.token} onChange={set("token")} />
              </Field>
            )}
            {!formShown && stored && (
              <div className="flex items-center gap-2 text-sm" data-cloud-stored="">
                <span>{(p.auth === "aws" ? "Access key " + (stored.accessKeyId ?? "").slice(0, 8) + "…" : "API token") + " saved in the vault"}</span>
                <Button size="sm" onClick={() => setChanging(true)}>
                  Change
                </Button>
                <Button size="sm" onClick={remove}>
                  Remove
                </Button>
              </div>
            )}
            {p.auth === "aws" && (
              <Field label="Regions" hint="Leave empty for every region enabled for the account">
                <Input aria-label="Regions" mono placeholder="eu-west-1, us-east-1" value={regionText} onChange={(e) => setRegionText(e.target.value)} />
              </Field>
            )}
          </>
        )}
        {listing && !formShown && (
          <div>
            <Button size="sm" disabled={busy || !canList} onClick={list}>
              List again
            </Button>
          </div>
        )}
        {!listing && !locked && !formShown && !busy && <EmptyState title={p.name + " servers"} description="List them to import new ones or refresh imported hosts." />}
        {listing && review && (
          <>
            {listing.warnings.map((w) => (
              <p key={w} role="alert" className="text-sm text-warning">
                {w}
              </p>
            ))}
            {review.changes.length > 0 ? (
              <section className="flex flex-col gap-1" data-cloud-review="">
                <div className="flex items-center justify-between">
                  <h3 className="text-sm font-medium">{"Imported earlier: " + review.changes.length + " to review"}</h3>
                  <Button size="sm" disabled={busy} onClick={apply}>
                    Apply changes
                  </Button>
                </div>
                {review.changes.map((c) => (
                  <Check key={changeKey(c)} label={c.host.name || c.host.host || c.host.id} checked={ticked(c)} onChange={(v) => setReviewTicks((t) => ({ ...t, [changeKey(c)]: v }))}>
                    <span className="flex flex-col">
                      <span>{c.host.name || c.host.host}</span>
                      <span className={c.kind === "missing" ? "text-xs text-warning" : "text-xs text-muted"}>{changeText(c, p.name)}</span>
                    </span>
                  </Check>
                ))}
                <p className="text-xs text-subtle">Hosts are only deleted when you tick them; the others are flagged as missing.</p>
              </section>
            ) : (
              review.unchanged > 0 && <p className="text-sm text-muted">{upToDateText(review.unchanged)}</p>
            )}
            <section className="flex flex-col gap-1" data-cloud-new="">
              <h3 className="text-sm font-medium">{review.newInstances.length > 0 ? "Servers not imported yet (" + review.newInstances.length + ")" : "No servers left to import"}</h3>
              {review.newInstances.map((i) => {
                const reachable = instanceAddress(i, address) !== undefined;
                const label = i.name || i.id;
                return (
                  <Check key={i.id} label={label} disabled={!reachable} checked={reachable && !!ticks[i.id]} onChange={(v) => setTicks((t) => ({ ...t, [i.id]: v }))}>
                    <span className="flex flex-col">
                      <span className="flex items-center gap-2">
                        {label}
                        <Badge tone={i.state === "running" || i.state === "active" ? "success" : "neutral"}>{i.state || "unknown"}</Badge>
                      </span>
                      <span className="font-mono text-xs text-muted">{serverLine(i, address)}</span>
                    </span>
                  </Check>
                );
              })}
            </section>
            {review.newInstances.length > 0 && (
              <div className="flex flex-wrap items-end gap-3">
                <Field label="Group">
                  <Input aria-label="Group" value={group} onChange={(e) => setGroup(e.target.value)} />
                </Field>
                <Field label="User name">
                  <Input aria-label="User name" mono value={username} onChange={(e) => setUsername(e.target.value)} />
                </Field>
                <Field label="Connect to">
                  <SegmentedControl
                    mode="radio"
                    aria-label="Address"
                    items={[
                      { value: "public", label: "Public address" },
                      { value: "private", label: "Private address (VPN)" },
                    ]}
                    value={address}
                    onChange={(v) => writeDiscovery("address", v)}
                  />
                </Field>
              </div>
            )}
          </>
        )}
        {error && (
          <p role="alert" data-cloud-error="" className="text-sm text-danger">
            {error}
          </p>
        )}
        {status && (
          <p role="status" data-cloud-status={status.tone} className={status.tone === "success" ? "text-sm text-success" : "text-sm text-warning"}>
            {status.text}
          </p>
        )}
      </div>
    </Dialog>
  );
}
