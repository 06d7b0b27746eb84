// The vault window: the side list with its search and groups, and the detail pane (the views of
// VaultViews.tsx, the security view, or the empty pane).
import { useCallback, useMemo, useRef, useState } from "react";
import { ChevronDown, ChevronRight, KeyRound, Lock, Search, ShieldCheck } from "lucide-react";
import { Button, Dialog, Input, cn } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { dialogs } from "../../shell/store/dialogs";
import type { SavedHost } from "../../hosts/model/normalise";
import { pageVault } from "../store/pageVault";
import type { VaultItem } from "../model/data";
import { NO_KEYRING_SUMMARY, protectionLabel, protectionOf } from "../model/wording";
import { MasterPasswordSection, useVaultChanges, useVaultState } from "./MasterPasswordSection";
import { ApiKeyView, apiKeyLabel, EraseSection, HostCredentialsView, hostAddress, ItemEditor, ItemView } from "./VaultViews";
import { NoticeLine } from "./widgets";
import { isDesktop } from "../../bridge/bridge";
import { useKeyDialogs } from "../../hosts/store/keyDialogs";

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
  // Read when leaving, not drawn: a ref, so a save followed at once by a move to its item sees
  // the form clean (a state value would still be the render's old one).
  const dirty = useRef(false);
  const setDirty = useCallback((d: boolean) => {
    dirty.current = d;
  }, []);

  const items = v.listItems();
  const hostIds = v.listHostCredentialIds();
  const apiNames = v.listApiKeyNames();
  const total = items.length + hostIds.length + apiNames.length;
  const label = protectionLabel(state);

  const leave = async (then: () => void) => {
    if (dirty.current && !(await dialogs.confirm({ title: "Discard changes?", message: "Your changes haven’t been saved.", confirmText: "Discard", cancelText: "Keep editing" })))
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
            plain={protectionOf(state) === "none"}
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
      return <ItemEditor key={"new-" + selection.itemKind} kind={selection.itemKind} onSaved={(id) => select({ kind: "item", id, editing: false })} onCancel={() => select({ kind: "none" })} setDirty={setDirty} switchKind={(k) => select({ kind: "new", itemKind: k })} setMasterPassword={() => select({ kind: "security" })} />;
    case "item": {
      const item = v.getItem(selection.id);
      if (!item) return <EmptyPane empty={empty} plain={plain} select={select} />;
      if (selection.editing)
        return <ItemEditor key={item.id} kind={item.kind} item={item} onSaved={(id) => select({ kind: "item", id, editing: false })} onCancel={() => select({ kind: "item", id: item.id, editing: false })} setDirty={setDirty} setMasterPassword={() => select({ kind: "security" })} />;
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
          {NO_KEYRING_SUMMARY}
        </NoticeLine>
      )}
    </div>
  );
}

