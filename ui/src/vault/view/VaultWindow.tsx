// The vault window: the side list with its search and groups, and the detail pane (item views,
// the item editor, host credentials, API keys and the security view).
import { useMemo, useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight, KeyRound, Lock, Search, ShieldCheck } from "lucide-react";
import { Button, Dialog, Field, Input, Textarea, cn } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { dialogs } from "../../shell/store/dialogs";
import type { SavedHost } from "../../hosts/model/normalise";
import { pageVault } from "../store/pageVault";
import type { VaultItem } from "../model/data";
import { generatePassword } from "../model/strength";
import { PLAIN_WARNING, protectionLabel, protectionOf } from "../model/wording";
import { MasterPasswordSection, useVaultChanges, useVaultState } from "./MasterPasswordSection";
import { LabelledValue, NoticeLine, SecretInput } from "./widgets";
import { isDesktop } from "../../bridge/bridge";
import { inspectKey, keyTypeLabel, looksLikePrivateKey } from "../../hosts/model/keyInspect";
import { useKeyDialogs } from "../../hosts/store/keyDialogs";

export const LOCKED_VIEW_MESSAGE = "The vault is locked. Unlock it and try again.";
export const MAX_KEY_FILE_BYTES = 65_536;

const API_LABELS: Record<string, string> = { anthropic: "Anthropic", openai: "OpenAI", gemini: "Gemini", xai: "xAI", custom: "Custom provider" };
export function apiKeyLabel(name: string): string {
  if (name.startsWith("agent-alert:")) return "Agent alert: " + name.slice("agent-alert:".length);
  return API_LABELS[name] ?? name;
}

const AUTH_LABELS: Record<string, string> = { agent: "SSH agent", private_key: "Private key", key_and_password: "Private key and password", password: "Password" };

export function hostAddress(h: SavedHost): string {
  const user = h.username ? h.username + "@" : "";
  const port = h.port && h.port !== 22 ? ":" + h.port : "";
  return user + (h.host ?? "") + port;
}

export function failureText(prefix: string, e: unknown): string {
  if (e instanceof Error && e.name === "VaultLockedError") return LOCKED_VIEW_MESSAGE;
  return prefix + (e instanceof Error ? e.message : String(e));
}

type Selection =
  | { kind: "none" }
  | { kind: "security" }
  | { kind: "new"; itemKind: VaultItem["kind"] }
  | { kind: "item"; id: string; editing: boolean }
  | { kind: "host"; id: string }
  | { kind: "api"; name: string };

interface Entry {
  key: string;
  title: string;
  subtitle: string;
  select: Selection;
  search: string[];
}

const count = (n: number, one: string, many: string) => n + (n === 1 ? one : many);

export function vaultDescription(label: string, total: number): string {
  return label + " · " + count(total, " item", " items");
}

export function VaultWindow({ open, onClose, startWith }: { open: boolean; onClose: () => void; startWith: "items" | "security" }) {
  const state = useVaultState();
  useVaultChanges();
  const v = pageVault();
  const hosts = useTerminalStore((s) => s.savedHosts);
  const [selection, setSelection] = useState<Selection>(startWith === "security" ? { kind: "security" } : { kind: "none" });
  const [query, setQuery] = useState("");
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const [dirty, setDirty] = useState(false);

  const items = v.listItems();
  const hostIds = v.listHostCredentialIds();
  const apiNames = v.listApiKeyNames();
  const total = items.length + hostIds.length + apiNames.length;
  const label = protectionLabel(state);

  const leave = async (then: () => void) => {
    if (dirty && !(await dialogs.confirm({ title: "Discard changes?", message: "Your changes haven’t been saved.", confirmText: "Discard", cancelText: "Keep editing" })))
      return;
    setDirty(false);
    then();
  };

  const groups = useMemo(() => {
    const hostOf = (id: string) => hosts.find((h) => h.id === id);
    const users = (id: string) => hosts.filter((h) => h.vaultKeyId === id).length;
    const keys: Entry[] = items
      .filter((i) => i.kind === "ssh_key")
      .map((i) => ({
        key: i.id,
        title: i.name,
        subtitle: users(i.id) === 0 ? "Not used by a host" : "Used by " + count(users(i.id), " host", " hosts"),
        select: { kind: "item", id: i.id, editing: false },
        search: [i.name, i.notes ?? "", i.publicKey ?? ""],
      }));
    const passwords: Entry[] = items
      .filter((i) => i.kind === "password")
      .map((i) => ({ key: i.id, title: i.name, subtitle: i.username ?? "", select: { kind: "item", id: i.id, editing: false }, search: [i.name, i.username ?? "", i.notes ?? ""] }));
    const hostEntries: Entry[] = hostIds.map((id) => {
      const h = hostOf(id);
      return {
        key: id,
        title: h ? (h.name ?? h.host ?? id) : "Deleted host",
        subtitle: h ? hostAddress(h) : "Host no longer exists",
        select: { kind: "host", id },
        search: h ? [h.name ?? "", h.host ?? "", h.username ?? ""] : ["Deleted host"],
      };
    });
    const apis: Entry[] = apiNames.map((n) => ({ key: n, title: apiKeyLabel(n), subtitle: "Viruz", select: { kind: "api", name: n }, search: [apiKeyLabel(n), n] }));
    return [
      { id: "keys", title: "SSH keys", entries: keys },
      { id: "passwords", title: "Passwords", entries: passwords },
      { id: "hosts", title: "Host credentials", entries: hostEntries },
      { id: "api", title: "API keys", entries: apis },
    ];
  }, [items, hostIds, apiNames, hosts]);

  const q = query.trim().toLowerCase();
  const shown = groups
    .map((g) => ({ ...g, entries: q ? g.entries.filter((e) => e.search.some((s) => s.toLowerCase().includes(q))) : g.entries }))
    .filter((g) => g.entries.length > 0);

  const isSelected = (s: Selection) => JSON.stringify({ ...s, editing: undefined }) === JSON.stringify({ ...selection, editing: undefined });

  return (
    <Dialog
      open={open}
      onClose={() => void leave(onClose)}
      title="Vault"
      description={vaultDescription(label, total)}
      size="xl"
      panelAttributes={{ "data-vault-window": "" }}
      bodyClassName="p-0"
    >
      <div className="flex h-[32rem] min-h-0">
        <aside className="flex w-64 shrink-0 flex-col border-r border-line">
          <div className="p-2">
            <Input
              size="sm"
              icon={<Search />}
              placeholder="Search vault"
              aria-label="Search vault"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape" && query) {
                  e.stopPropagation();
                  setQuery("");
                }
              }}
            />
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto px-1">
            {total === 0 && <p className="p-3 text-xs text-subtle">Nothing stored yet</p>}
            {total > 0 && shown.length === 0 && <p className="p-3 text-xs text-subtle">{"Nothing matches “" + query + "”"}</p>}
            {shown.map((g) => (
              <div key={g.id} data-vault-group={g.id}>
                <button
                  type="button"
                  className="flex w-full items-center gap-1 px-2 py-1 text-xs font-medium text-muted"
                  aria-expanded={!collapsed[g.id]}
                  onClick={() => setCollapsed((c) => ({ ...c, [g.id]: !c[g.id] }))}
                >
                  {collapsed[g.id] ? <ChevronRight className="size-3" /> : <ChevronDown className="size-3" />}
                  <span>{g.title}</span>
                  <span className="ml-auto text-subtle">{g.entries.length}</span>
                </button>
                {!collapsed[g.id] &&
                  g.entries.map((e) => (
                    <button
                      key={e.key}
                      type="button"
                      data-vault-entry={e.key}
                      className={cn("flex w-full flex-col rounded-md px-3 py-1.5 text-left hover:bg-elevated", isSelected(e.select) && "bg-elevated")}
                      onClick={() => void leave(() => setSelection(e.select))}
                    >
                      <span className="truncate text-sm text-fg">{e.title}</span>
                      {e.subtitle && <span className="truncate text-xs text-subtle">{e.subtitle}</span>}
                    </button>
                  ))}
              </div>
            ))}
          </div>
          <div className="flex items-center gap-2 border-t border-line p-2 text-xs text-muted">
            <ShieldCheck className="size-3.5" aria-hidden="true" />
            <span>{label}</span>
            <Button size="sm" variant="ghost" className="ml-auto" onClick={() => void leave(() => setSelection({ kind: "security" }))}>
              Security
            </Button>
            {state.mode === "encrypted" && (
              <Button size="sm" variant="ghost" icon={<Lock />} onClick={() => v.lockVault()}>
                Lock vault
              </Button>
            )}
          </div>
        </aside>
        <section className="min-w-0 flex-1 overflow-y-auto p-4" data-vault-pane="">
          <Pane
            selection={selection}
            select={(s) => void leave(() => setSelection(s))}
            setDirty={setDirty}
            hosts={hosts}
            empty={total === 0}
            plain={protectionOf(state) === "plain"}
            closeWindow={onClose}
          />
        </section>
      </div>
    </Dialog>
  );
}

function Pane({
  selection,
  select,
  setDirty,
  hosts,
  empty,
  plain,
  closeWindow,
}: {
  selection: Selection;
  select: (s: Selection) => void;
  setDirty: (d: boolean) => void;
  hosts: SavedHost[];
  empty: boolean;
  plain: boolean;
  closeWindow: () => void;
}) {
  const v = pageVault();
  const openHost = (id: string) => {
    closeWindow();
    useTerminalStore.getState().openHostManagerForEdit(id);
  };
  switch (selection.kind) {
    case "security":
      return (
        <div className="flex flex-col gap-6">
          <div>
            <h3 className="text-sm font-medium text-fg">Security</h3>
            <p className="text-xs text-subtle">Master password and locking</p>
          </div>
          <MasterPasswordSection />
          <EraseSection />
        </div>
      );
    case "new":
      return <ItemEditor key={"new-" + selection.itemKind} kind={selection.itemKind} onSaved={(id) => select({ kind: "item", id, editing: false })} onCancel={() => select({ kind: "none" })} setDirty={setDirty} switchKind={(k) => select({ kind: "new", itemKind: k })} />;
    case "item": {
      const item = v.getItem(selection.id);
      if (!item) return <EmptyPane empty={empty} plain={plain} select={select} />;
      if (selection.editing)
        return <ItemEditor key={item.id} kind={item.kind} item={item} onSaved={(id) => select({ kind: "item", id, editing: false })} onCancel={() => select({ kind: "item", id: item.id, editing: false })} setDirty={setDirty} />;
      return <ItemView item={item} hosts={hosts} onEdit={() => select({ kind: "item", id: item.id, editing: true })} onDeleted={() => select({ kind: "none" })} openHost={openHost} />;
    }
    case "host":
      return <HostCredentialsView hostId={selection.id} host={hosts.find((h) => h.id === selection.id)} openHost={openHost} />;
    case "api":
      return <ApiKeyView name={selection.name} onDeleted={() => select({ kind: "none" })} />;
    default:
      return <EmptyPane empty={empty} plain={plain} select={select} />;
  }
}

function EmptyPane({ empty, plain, select }: { empty: boolean; plain: boolean; select: (s: Selection) => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
      <KeyRound className="size-6 text-subtle" aria-hidden="true" />
      <h3 className="text-sm font-medium text-fg">{empty ? "Your vault is empty" : "Select an item"}</h3>
      <p className="max-w-sm text-xs text-subtle">
        {empty
          ? "Store SSH keys and passwords here. Host credentials and Viruz API keys you save elsewhere show up here too."
          : "Choose an item to view, copy or edit it."}
      </p>
      <div className="flex gap-2">
        <Button size="sm" onClick={() => select({ kind: "new", itemKind: "ssh_key" })}>
          Add SSH key
        </Button>
        <Button size="sm" onClick={() => select({ kind: "new", itemKind: "password" })}>
          Add password
        </Button>
        {isDesktop() && (
          <Button size="sm" onClick={() => useKeyDialogs.getState().openGenerate((id) => select({ kind: "item", id, editing: false }))}>
            Generate SSH key
          </Button>
        )}
      </div>
      {plain && (
        <NoticeLine
          tone="warning"
          action={
            <Button size="sm" variant="ghost" onClick={() => select({ kind: "security" })}>
              Set master password
            </Button>
          }
        >
          {PLAIN_WARNING}
        </NoticeLine>
      )}
    </div>
  );
}

const dateText = (ms: number) => new Date(ms).toLocaleDateString();

function Footer({ item }: { item: VaultItem }) {
  return (
    <p className="text-xs text-subtle">
      {"Added " + dateText(item.createdAt) + (dateText(item.updatedAt) !== dateText(item.createdAt) ? " · Updated " + dateText(item.updatedAt) : "")}
    </p>
  );
}

function ItemView({ item, hosts, onEdit, onDeleted, openHost }: { item: VaultItem; hosts: SavedHost[]; onEdit: () => void; onDeleted: () => void; openHost: (id: string) => void }) {
  const [error, setError] = useState<string | null>(null);
  const users = hosts.filter((h) => h.vaultKeyId === item.id);
  const inspected = item.kind === "ssh_key" ? inspectKey(item.privateKey ?? "") : { format: "unknown" as const };
  const publicKey = item.publicKey || inspected.publicKey;
  const remove = async () => {
    const key = item.kind === "ssh_key";
    const tail =
      key && users.length > 0
        ? " will be deleted. " +
          (users.length === 1 ? "The host " + JSON.stringify(users[0].name ?? users[0].host ?? "") + " uses" : users.length + " hosts use") +
          " this key and will need another key to connect. This can’t be undone."
        : " will be deleted. This can’t be undone.";
    const ok = await dialogs.confirm({ title: key ? "Delete SSH key?" : "Delete password?", message: '"' + item.name + '"' + tail, isDestructive: true });
    if (!ok) return;
    try {
      await pageVault().deleteItem(item.id);
      for (const h of users) await useTerminalStore.getState().updateHost(h.id, { vaultKeyId: undefined });
      onDeleted();
    } catch (e) {
      setError(failureText("Couldn’t delete: ", e));
    }
  };
  return (
    <div className="flex flex-col gap-3" data-vault-item={item.id}>
      <div>
        <h3 className="text-sm font-medium text-fg">{item.name}</h3>
        <p className="text-xs text-subtle">{item.kind === "ssh_key" ? "SSH key" : "Password"}</p>
      </div>
      {item.kind === "ssh_key" ? (
        <>
          {inspected.type && (
            <p className="text-xs text-muted" data-key-kind="">
              {keyTypeLabel(inspected.type)}
              {inspected.encrypted && " · Passphrase protected"}
            </p>
          )}
          {inspected.fingerprint && <LabelledValue label="Fingerprint" value={inspected.fingerprint} mono />}
          {publicKey ? (
            <LabelledValue label="Public key" value={publicKey} mono aside={<p className="text-xs text-subtle">Add this line to ~/.ssh/authorized_keys on a server</p>} />
          ) : (
            <p className="text-xs text-subtle">The public key can’t be read from this key format. Edit the key to paste it if you want it here.</p>
          )}
          <LabelledValue label="Private key" value={item.privateKey ?? ""} secret block />
          {item.passphrase && <LabelledValue label="Passphrase" value={item.passphrase} secret />}
          {item.certificate && <LabelledValue label="Certificate" value={item.certificate} mono />}
          {item.notes && <LabelledValue label="Notes" value={item.notes} />}
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium text-muted">Used by</span>
            {users.length === 0 ? (
              <p className="text-xs text-subtle">No hosts. Pick this key in a host’s Authentication settings.</p>
            ) : (
              users.map((h) => (
                <Button key={h.id} size="sm" variant="ghost" className="justify-start" onClick={() => openHost(h.id)}>
                  {h.name ?? h.host}
                </Button>
              ))
            )}
          </div>
        </>
      ) : (
        <>
          {item.username && <LabelledValue label="Username" value={item.username} />}
          <LabelledValue label="Password" value={item.password ?? ""} secret />
          {item.notes && <LabelledValue label="Notes" value={item.notes} />}
        </>
      )}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        {item.kind === "ssh_key" && item.publicKey && isDesktop() && (
          <Button
            size="sm"
            onClick={() => useKeyDialogs.getState().openInstall({ publicKey: item.publicKey!, keyName: item.name, hostId: users[0]?.id })}
          >
            Install public key on server
          </Button>
        )}
        <Button size="sm" variant="danger" onClick={() => void remove()}>
          Delete
        </Button>
        <Button size="sm" onClick={onEdit}>
          Edit
        </Button>
      </div>
      <Footer item={item} />
    </div>
  );
}

export function privateKeyProblem(text: string): string | null {
  const t = text.trim();
  if (!t) return "Paste a private key or import a key file";
  if (/^(ssh-|ecdsa-|sk-)/.test(t)) return "This is a public key. Use the private key (the file without .pub)";
  if (!looksLikePrivateKey(t)) return "This doesn’t look like a private key. Paste the whole file, including the BEGIN and END lines";
  return null;
}

function ItemEditor({
  kind,
  item,
  onSaved,
  onCancel,
  setDirty,
  switchKind,
}: {
  kind: VaultItem["kind"];
  item?: VaultItem;
  onSaved: (id: string) => void;
  onCancel: () => void;
  setDirty: (d: boolean) => void;
  switchKind?: (k: VaultItem["kind"]) => void;
}) {
  const start = {
    name: item?.name ?? "",
    notes: item?.notes ?? "",
    privateKey: item?.privateKey ?? "",
    passphrase: item?.passphrase ?? "",
    publicKey: item?.publicKey ?? "",
    certificate: item?.certificate ?? "",
    username: item?.username ?? "",
    password: item?.password ?? "",
  };
  const [f, setF] = useState(start);
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fileName, setFileName] = useState<string | null>(null);
  const set = (k: keyof typeof start, value: string) => {
    const next = { ...f, [k]: value };
    setF(next);
    setDirty(Object.keys(start).some((x) => next[x as keyof typeof start] !== start[x as keyof typeof start]));
  };
  const problem = kind === "ssh_key" ? privateKeyProblem(f.privateKey) : f.password === "" ? "Enter the password or secret to store" : null;
  const importFile = async (file: File) => {
    if (file.size > MAX_KEY_FILE_BYTES) return setError("“" + file.name + "” is too large to be an SSH key.");
    try {
      set("privateKey", await file.text());
      setFileName(file.name);
      setError(null);
    } catch {
      setError("Couldn’t read “" + file.name + "”.");
    }
  };
  const inspected = kind === "ssh_key" ? inspectKey(f.privateKey) : { format: "unknown" as const };
  const save = async () => {
    setTried(true);
    if (problem) return;
    setBusy(true);
    try {
      const name = f.name.trim() || (kind === "ssh_key" ? (inspected.comment ?? fileName ?? "") : "");
      const publicKey = inspected.publicKey ?? f.publicKey;
      const saved = await pageVault().saveItem(kind === "ssh_key" ? { kind, name, privateKey: f.privateKey, passphrase: f.passphrase, publicKey, certificate: f.certificate, notes: f.notes } : { kind, name, username: f.username, password: f.password, notes: f.notes }, item?.id);
      setDirty(false);
      onSaved(saved.id);
    } catch (e) {
      setError(failureText("Couldn’t save: ", e));
    } finally {
      setBusy(false);
    }
  };
  const field = (label: string, k: keyof typeof start, node?: ReactNode) => (
    <Field label={label}>{node ?? <Input size="sm" aria-label={label} value={f[k]} onChange={(e) => set(k, e.target.value)} />}</Field>
  );
  return (
    <form
      className="flex flex-col gap-3"
      data-vault-editor={kind}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h3 className="text-sm font-medium text-fg">{item ? "Edit " + item.name : kind === "ssh_key" ? "New SSH key" : "New password"}</h3>
      {!item && switchKind && (
        <div className="flex gap-1" role="radiogroup" aria-label="Kind">
          {(["ssh_key", "password"] as const).map((k) => (
            <Button key={k} size="sm" variant={k === kind ? "primary" : "ghost"} role="radio" aria-checked={k === kind} onClick={() => switchKind(k)}>
              {k === "ssh_key" ? "SSH key" : "Password"}
            </Button>
          ))}
        </div>
      )}
      {field("Name", "name")}
      {kind === "ssh_key" ? (
        <>
          <Field label="Private key" error={tried ? problem : null} aside={<label className="cursor-pointer underline">Import file<input type="file" className="sr-only" onChange={(e) => e.target.files?.[0] && void importFile(e.target.files[0])} /></label>}>
            <Textarea aria-label="Private key" className="font-mono text-xs" rows={5} value={f.privateKey} onChange={(e) => set("privateKey", e.target.value)} spellCheck={false} />
          </Field>
          <Field label="Passphrase" hint={inspected.encrypted && !f.passphrase ? "This key is passphrase-protected. Save the passphrase to connect without being asked" : undefined}>
            <SecretInput aria-label="Passphrase" secretLabel="passphrase" size="sm" value={f.passphrase} onChange={(e) => set("passphrase", e.target.value)} />
          </Field>
          {!inspected.publicKey && (
            <Field label="Public key" hint="Can’t be read from this key format. Paste the .pub line to keep it with the key">
              <Input size="sm" aria-label="Public key" value={f.publicKey} onChange={(e) => set("publicKey", e.target.value)} />
            </Field>
          )}
          {item?.certificate && field("SSH certificate", "certificate")}
        </>
      ) : (
        <>
          {field("Username", "username")}
          <Field label="Password" error={tried ? problem : null}>
            <div className="flex gap-1">
              <SecretInput aria-label="Password" size="sm" className="flex-1" value={f.password} onChange={(e) => set("password", e.target.value)} />
              <Button size="sm" onClick={() => set("password", generatePassword())}>
                Generate
              </Button>
            </div>
          </Field>
        </>
      )}
      {field("Notes", "notes", <Textarea aria-label="Notes" rows={2} value={f.notes} onChange={(e) => set("notes", e.target.value)} />)}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        <Button type="submit" size="sm" variant="primary" loading={busy}>
          {busy ? "Saving…" : item ? "Save" : kind === "ssh_key" ? "Add SSH key" : "Add password"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

function HostCredentialsView({ hostId, host, openHost }: { hostId: string; host?: SavedHost; openHost: (id: string) => void }) {
  const v = pageVault();
  const [error, setError] = useState<string | null>(null);
  const c = v.getHostCredentials(hostId) ?? {};
  const keyName = host?.vaultKeyId ? v.itemName(host.vaultKeyId) : undefined;
  const auth = host ? AUTH_LABELS[String(host.authType ?? "password")] ?? String(host.authType) : "";
  const remove = async () => {
    const ok = await dialogs.confirm({
      title: "Delete saved credentials?",
      message: host
        ? "The password, private key and passphrase saved for " + JSON.stringify(host.name ?? host.host ?? "") + " will be deleted. The host itself is kept."
        : "These credentials will be deleted. This can’t be undone.",
      isDestructive: true,
    });
    if (!ok) return;
    try {
      await v.saveHostCredentials(hostId, { password: null, privateKey: null, privateKeyPassphrase: null });
    } catch (e) {
      setError(failureText("Couldn’t delete: ", e));
    }
  };
  const any = !!(c.password || c.privateKey || c.privateKeyPassphrase);
  return (
    <div className="flex flex-col gap-3" data-vault-host={hostId}>
      <div>
        <h3 className="text-sm font-medium text-fg">{host ? (host.name ?? host.host) : "Deleted host"}</h3>
        <p className="text-xs text-subtle">{host ? hostAddress(host) : "Host credentials"}</p>
      </div>
      <p className="text-xs text-muted">
        {host
          ? "Authentication: " + auth + (keyName && /key/.test(String(host.authType)) ? " · uses vault key “" + keyName + "”" : "")
          : "These credentials belong to a host that no longer exists. You can delete them."}
      </p>
      {any ? (
        <>
          {c.password && <LabelledValue label="Password" value={c.password} secret />}
          {c.privateKey && <LabelledValue label="Private key" value={c.privateKey} secret block />}
          {c.privateKeyPassphrase && <LabelledValue label="Passphrase" value={c.privateKeyPassphrase} secret />}
        </>
      ) : (
        <p className="text-xs text-subtle">No credentials are saved for this host.</p>
      )}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        {host && (
          <Button size="sm" onClick={() => openHost(hostId)}>
            Edit host
          </Button>
        )}
        {any && (
          <Button size="sm" variant="danger" onClick={() => void remove()}>
            Delete saved credentials
          </Button>
        )}
      </div>
    </div>
  );
}

function ApiKeyView({ name, onDeleted }: { name: string; onDeleted: () => void }) {
  const v = pageVault();
  const label = apiKeyLabel(name);
  const [replacing, setReplacing] = useState(false);
  const [next, setNext] = useState("");
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    const message = name.startsWith("agent-alert:")
      ? label + " will be deleted. Agent hub alerts to it stop until you save its URL again (Settings > AI > Agent hub)."
      : "The " + label + " API key will be deleted. Viruz won’t be able to use " + label + " models until you add a key again.";
    if (!(await dialogs.confirm({ title: "Delete API key?", message, isDestructive: true }))) return;
    try {
      await v.setApiKey(name, "");
      onDeleted();
    } catch (e) {
      setError(failureText("Couldn’t delete: ", e));
    }
  };
  const save = async () => {
    try {
      await v.setApiKey(name, next);
      setReplacing(false);
      setNext("");
    } catch (e) {
      setError(failureText("Couldn’t save: ", e));
    }
  };
  return (
    <div className="flex flex-col gap-3" data-vault-api={name}>
      <div>
        <h3 className="text-sm font-medium text-fg">{label}</h3>
        <p className="text-xs text-subtle">API key · used by Viruz</p>
      </div>
      <LabelledValue label="Key" value={v.getApiKey(name) ?? ""} secret />
      {replacing && (
        <Field label="New key">
          <SecretInput aria-label="New key" secretLabel="key" size="sm" value={next} onChange={(e) => setNext(e.target.value)} />
        </Field>
      )}
      {error && <NoticeLine tone="error">{error}</NoticeLine>}
      <div className="flex gap-2">
        {replacing ? (
          <Button size="sm" variant="primary" disabled={!next.trim()} onClick={() => void save()}>
            Save key
          </Button>
        ) : (
          <Button size="sm" onClick={() => setReplacing(true)}>
            Replace
          </Button>
        )}
        <Button size="sm" variant="danger" onClick={() => void remove()}>
          Delete
        </Button>
      </div>
    </div>
  );
}

export const ERASE_QUESTION =
  "Every saved host password, SSH key, passphrase, password and API key will be permanently deleted, and the master password removed. Your host list is kept. This can’t be undone.";

function EraseSection() {
  const erase = async () => {
    if (await dialogs.confirm({ title: "Erase vault?", message: ERASE_QUESTION, confirmText: "Erase vault", isDestructive: true })) await pageVault().eraseVault();
  };
  return (
    <div className="flex flex-col gap-2">
      <h3 className="text-sm font-medium text-fg">Erase vault</h3>
      <p className="text-xs text-subtle">Delete everything stored in the vault and start over</p>
      <div>
        <Button size="sm" variant="danger" onClick={() => void erase()}>
          Erase vault…
        </Button>
      </div>
    </div>
  );
}
