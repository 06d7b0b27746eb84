// The "Advanced SSH" block of the host editor: identity, jump hosts, proxy, agent forwarding,
// environment, login script and certificate.
import { Button, Field, IconButton, Input, Select, Textarea, Toggle } from "../../../kit/ui";
import { ArrowDown, ArrowUp, X } from "lucide-react";
import type { Settings } from "../../../shell/model/settings";
import { NoticeLine } from "../../../vault/view/widgets";
import { isLocalTarget, type SavedHost } from "../../model/normalise";
import { hostChoiceLabel } from "../../model/keyInstall";
import { scriptTimeout, type HostProxy, type HostSshAdvanced } from "../../model/sshAdvanced";
import type { IdentitySettings } from "../../model/signIn";
import { useIdentitiesDialog } from "../../store/identitiesDialog";
import type { useVaultView } from "./vaultHooks";


export function AdvancedSsh(p: {
  value: HostSshAdvanced;
  onChange: (v: HostSshAdvanced) => void;
  hostId?: string;
  group: string;
  openSsh: boolean;
  savedHosts: SavedHost[];
  settings: Settings;
  vaultView: ReturnType<typeof useVaultView>;
}) {
  const a = p.value;
  const set = (patch: Partial<HostSshAdvanced>) => p.onChange({ ...a, ...patch });
  const ids = (p.settings.sshAdvanced ?? {}) as IdentitySettings;
  const identities = ids.identities ?? [];
  const groupIdentity = p.group ? identities.find((i) => i.id === ids.groupIdentities?.[p.group]) : undefined;
  const own = a.identityId ? identities.find((i) => i.id === a.identityId) : undefined;
  const jumps = a.jumpHostIds ?? [];
  const candidates = p.savedHosts.filter((h) => h.id !== p.hostId && !jumps.includes(h.id) && !isLocalTarget(h.host, h.username));
  const proxy = a.proxy;
  const env = a.env ?? [];
  const script = a.loginScript ?? [];
  const setProxy = (patch: Partial<HostProxy>) => set({ proxy: { ...(proxy ?? { type: "http", host: "", port: 8080 }), ...patch } as HostProxy });
  const moveJump = (i: number, d: number) => {
    const next = [...jumps];
    [next[i], next[i + d]] = [next[i + d], next[i]];
    set({ jumpHostIds: next });
  };
  const identityHint = a.identityId
    ? "The identity’s username, password and key replace the ones above"
    : groupIdentity
      ? "Uses “" + groupIdentity.name + "” from the " + p.group + " group"
      : "Share one username and credential between hosts";

  return (
    <fieldset className="flex flex-col gap-3 rounded border border-line p-3" aria-label="Advanced SSH">
      <legend className="px-1 text-xs font-semibold text-muted">Advanced SSH</legend>
      {p.openSsh && (
        <NoticeLine tone="warning">
          These options are for the built-in engine. With System OpenSSH only jump hosts and agent forwarding apply, and jump hosts sign in using your ~/.ssh/config.
        </NoticeLine>
      )}
      <Field label="Identity" hint={identityHint}>
        <div className="flex gap-2">
          <Select aria-label="Identity" value={a.identityId ?? ""} onChange={(e) => set({ identityId: e.target.value || undefined })}>
            <option value="">{groupIdentity ? "Group identity (" + groupIdentity.name + ")" : "None: use this host’s credentials"}</option>
            {identities.map((i) => (
              <option key={i.id} value={i.id}>
                {i.username ? `${i.name} (${i.username})` : i.name}
              </option>
            ))}
            {a.identityId && !own && <option value={a.identityId}>Deleted identity</option>}
          </Select>
          <Button onClick={() => useIdentitiesDialog.getState().show()}>Manage…</Button>
        </div>
      </Field>

      <Field label="Jump hosts">
        <ol className="flex flex-col gap-1">
          {jumps.map((id, i) => {
            const h = p.savedHosts.find((x) => x.id === id);
            return (
              <li key={id + i} className="flex items-center gap-1 text-sm" data-jump-host="">
                <span className="flex-1 truncate">{h ? hostChoiceLabel(h) : "Deleted host"}</span>
                <IconButton size="sm" label="Move up" icon={<ArrowUp />} disabled={i === 0} onClick={() => moveJump(i, -1)} />
                <IconButton size="sm" label="Move down" icon={<ArrowDown />} disabled={i === jumps.length - 1} onClick={() => moveJump(i, 1)} />
                <IconButton size="sm" label="Remove" icon={<X />} onClick={() => set({ jumpHostIds: jumps.filter((_, j) => j !== i) })} />
              </li>
            );
          })}
        </ol>
        <Select aria-label="Add a jump host…" value="" onChange={(e) => e.target.value && set({ jumpHostIds: [...jumps, e.target.value] })}>
          <option value="">{candidates.length === 0 ? "No other saved hosts" : "Add a jump host…"}</option>
          {candidates.map((h) => (
            <option key={h.id} value={h.id}>
              {hostChoiceLabel(h)}
            </option>
          ))}
        </Select>
      </Field>

      <Field label="Proxy">
        <Select
          aria-label="Proxy"
          value={proxy?.type ?? ""}
          onChange={(e) => {
            const type = e.target.value as "" | "http" | "socks5";
            if (!type) return set({ proxy: undefined });
            setProxy({ type, port: proxy?.port || (type === "http" ? 8080 : 1080) });
          }}
        >
          <option value="">No proxy</option>
          <option value="http">HTTP (CONNECT)</option>
          <option value="socks5">SOCKS5</option>
        </Select>
      </Field>
      {proxy && (
        <div className="grid grid-cols-[1fr_6rem] gap-2">
          <Field label="Proxy host">
            <Input aria-label="Proxy host" value={proxy.host} onChange={(e) => setProxy({ host: e.target.value })} />
          </Field>
          <Field label="Port">
            <Input
              aria-label="Proxy port"
              inputMode="numeric"
              value={String(proxy.port)}
              onChange={(e) => setProxy({ port: Math.min(65535, Math.max(0, Number(e.target.value.replace(/\D/g, "")) || 0)) })}
            />
          </Field>
          <Field label="Credentials" hint={p.vaultView.locked ? "Unlock the vault to choose" : undefined} className="col-span-2">
            <Select aria-label="Proxy credentials" value={proxy.credentialId ?? ""} disabled={p.vaultView.locked} onChange={(e) => setProxy({ credentialId: e.target.value || undefined })}>
              <option value="">None</option>
              {p.vaultView.items("password").map((i) => (
                <option key={i.id} value={i.id}>
                  {i.name}
                </option>
              ))}
            </Select>
          </Field>
        </div>
      )}

      <Toggle label="Agent forwarding" checked={a.agentForwarding === true} onChange={(x) => set({ agentForwarding: x ? true : undefined })} />
      {a.agentForwarding && (
        <NoticeLine tone="warning">Anyone with root access on this server can use your keys while you are connected. Only turn this on for servers you trust.</NoticeLine>
      )}

      <Field label="Environment variables">
        {env.map((e, i) => (
          <div key={i} className="flex gap-1">
            <Input aria-label="Variable name" value={e.name} onChange={(x) => set({ env: env.map((y, j) => (j === i ? { ...y, name: x.target.value } : y)) })} />
            <Input aria-label="Variable value" value={e.value} onChange={(x) => set({ env: env.map((y, j) => (j === i ? { ...y, value: x.target.value } : y)) })} />
            <IconButton size="sm" label="Remove" icon={<X />} onClick={() => set({ env: env.filter((_, j) => j !== i) })} />
          </div>
        ))}
        <div>
          <Button size="sm" onClick={() => set({ env: [...env, { name: "", value: "" }] })}>
            Add variable
          </Button>
        </div>
      </Field>

      <Field label="Login script">
        {script.map((s, i) => (
          <div key={i} className="grid grid-cols-[1fr_1fr_4rem_auto] gap-1">
            <Input aria-label="Wait for" placeholder="Wait for" value={s.expect} onChange={(x) => set({ loginScript: script.map((y, j) => (j === i ? { ...y, expect: x.target.value } : y)) })} />
            <Input aria-label="Send" placeholder="Send" value={s.send} onChange={(x) => set({ loginScript: script.map((y, j) => (j === i ? { ...y, send: x.target.value } : y)) })} />
            <Input
              aria-label="Timeout in seconds"
              inputMode="numeric"
              value={String(s.timeoutSec)}
              onChange={(x) => {
                const t = scriptTimeout(x.target.value);
                set({ loginScript: script.map((y, j) => (j === i ? { ...y, timeoutSec: t } : y)) });
              }}
            />
            <IconButton size="sm" label="Remove" icon={<X />} onClick={() => set({ loginScript: script.filter((_, j) => j !== i) })} />
          </div>
        ))}
        <div>
          <Button size="sm" onClick={() => set({ loginScript: [...script, { expect: "", send: "", timeoutSec: 10 }] })}>
            Add step
          </Button>
        </div>
      </Field>

      <Field label="SSH certificate (optional)">
        <Textarea aria-label="SSH certificate (optional)" rows={2} className="font-mono text-xs" value={a.certificate ?? ""} onChange={(e) => set({ certificate: e.target.value })} />
      </Field>
    </fieldset>
  );
}

