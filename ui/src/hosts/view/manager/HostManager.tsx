// "Hosts": the saved hosts by group, searched, added, edited, duplicated, deleted and connected.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { ChevronDown, ChevronRight, KeyRound, Lock, Pencil, Play, Plus, Server, Star, TerminalSquare, UserRound } from "lucide-react";
import { Button, Dialog, IconButton, Input } from "../../../kit/ui";
import { dialogs } from "../../../shell/store/dialogs";
import { useServiceEnabled } from "../../../shell/store/services";
import { useTerminalStore } from "../../../terminal/store";
import * as vault from "../../../vault/store/vault";
import { compareGroupNames, hostGroupNames } from "../../model/groups";
import { formatHostAddress } from "../../model/hostAddress";
import type { HostDraft } from "../../model/hostForm";
import { isLocalTarget, normaliseGroupName, type SavedHost } from "../../model/normalise";
import { hostCredentialSummary } from "../../store/credentialSummary";
import { recentConnections, relativeTime, subscribeHostDraft, takeHostDraft } from "../../store/recentConnections";
import { HostDataDialogs, ImportExportMenu } from "../../import/view/ImportExportMenu";
import { HostEditor, saveFailure } from "./HostEditor";
import { useVaultView } from "./vaultHooks";
import { tunnelsWithNewIds } from "../../../forwards/model/tunnels";

type Selection = { kind: "host"; id: string } | { kind: "new"; group?: string; draft?: HostDraft } | null;

const quoted = (s: string) => `"${s}"`;
const plural = (n: number, one: string) => n + " " + one + (n === 1 ? "" : "s");

export function matchesSearch(h: SavedHost, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const text = [h.name, h.host, h.username, h.group, ...(Array.isArray(h.tags) ? h.tags : [])].filter(Boolean).join(" ").toLowerCase();
  return text.includes(q);
}

// The copy a duplicate adds: every setting of the host under a new name, with the credentials
// when they could be read.
export function duplicateOf(host: SavedHost, credentials: vault.HostCredentials | null): Omit<SavedHost, "id"> {
  const { id: _id, favourite: _f, cloud: _c, ...rest } = host;
  const copy: Omit<SavedHost, "id"> = {
    ...rest,
    name: (host.name || host.host || "") + " (copy)",
    autoReconnect: host.autoReconnect ?? true,
    reconnectIntervalSec: host.reconnectIntervalSec ?? 5,
    tunnels: tunnelsWithNewIds(host.tunnels),
  };
  if (!copy.tunnels) delete copy.tunnels;
  if (credentials) {
    if (credentials.password) copy.password = credentials.password;
    if (credentials.privateKey) copy.privateKey = credentials.privateKey;
    if (credentials.privateKeyPassphrase) copy.privateKeyPassphrase = credentials.privateKeyPassphrase;
  }
  return copy;
}

export function HostManager() {
  const open = useTerminalStore((s) => s.isHostManagerOpen);
  if (!open) return null;
  return <HostManagerDialog />;
}

function HostManagerDialog() {
  const hosts = useTerminalStore((s) => s.savedHosts);
  const settings = useTerminalStore((s) => s.settings);
  const editingHostId = useTerminalStore((s) => s.editingHostId);
  const discoveryOn = useServiceEnabled("host-discovery");
  useVaultView();
  const recents = useSyncExternalStore(recentConnections.subscribe, recentConnections.getState);
  const [selection, setSelection] = useState<Selection>(null);
  const [search, setSearch] = useState("");
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [round, setRound] = useState(0);
  const dirty = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const store = useTerminalStore.getState;
  const clearEditing = () => {
    if (store().editingHostId) store().setEditingHostId(null);
  };

  const selected: Selection = editingHostId ? { kind: "host", id: editingHostId } : selection;
  const chosenHost = selected?.kind === "host" ? hosts.find((h) => h.id === selected.id) : undefined;
  const groups = hostGroupNames(hosts);

  const onDirtyChange = useCallback((d: boolean) => {
    dirty.current = d;
  }, []);

  // Steps that would drop the editor's changes ask first.
  const guarded = async (step: () => void) => {
    if (dirty.current) {
      const discard = await dialogs.confirm({
        title: "Discard changes?",
        message: "Your changes to this host haven’t been saved.",
        confirmText: "Discard",
        cancelText: "Keep editing",
        isDestructive: true,
      });
      if (!discard) return;
      dirty.current = false;
    }
    step();
  };

  const choose = (next: Selection) => {
    if (next?.kind === "host" && selected?.kind === "host" && selected.id === next.id) return;
    void guarded(() => {
      clearEditing();
      setSelection(next);
    });
  };

  useEffect(() => {
    const take = () => {
      const draft = takeHostDraft();
      if (draft) void guarded(() => setSelection({ kind: "new", draft }));
    };
    take();
    return subscribeHostDraft(take);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!editingHostId) searchRef.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const close = () =>
    void guarded(() => {
      setSelection(null);
      setSearch("");
      store().setHostManagerOpen(false);
    });

  const connect = (h: SavedHost) =>
    void guarded(() => {
      store().createSession(h);
      setSelection(null);
      setSearch("");
      store().setHostManagerOpen(false);
    });

  const duplicate = (h: SavedHost) =>
    void guarded(async () => {
      const credentials = vault.getHostCredentials(h.id);
      if (!credentials && h.authType !== "agent") {
        const go = await dialogs.confirm({
          title: "Vault locked",
          message: `The saved credentials of ${quoted(h.name || h.host || "")} can’t be copied while the vault is locked. Unlock the vault first, or duplicate the host without credentials.`,
          confirmText: "Duplicate without credentials",
        });
        if (!go) return;
      }
      try {
        const copy = await store().addHost(duplicateOf(h, credentials));
        clearEditing();
        setSelection({ kind: "host", id: copy.id });
        setRound((r) => r + 1);
      } catch (e) {
        await dialogs.alert({ title: "Couldn’t duplicate host", message: saveFailure(e), type: "error" });
      }
    });

  const remove = async (h: SavedHost) => {
    const yes = await dialogs.confirm({
      title: "Delete host?",
      message: `${quoted(h.name || h.host || "")} (${formatHostAddress(h)}) and its saved credentials will be deleted. This can’t be undone.`,
      confirmText: "Delete",
      isDestructive: true,
    });
    if (!yes) return;
    if (selected?.kind === "host" && selected.id === h.id) {
      dirty.current = false;
      clearEditing();
      setSelection(null);
    }
    await store().deleteHost(h.id);
  };

  const renameGroup = async (name: string) => {
    const next = await dialogs.prompt({
      title: "Rename group",
      message: "New name for " + quoted(name),
      defaultValue: name,
      placeholder: "Production",
      confirmText: "Rename",
    });
    const t = next?.trim();
    if (t && t !== name) store().renameHostGroup(name, t);
  };

  const shown = hosts.filter((h) => matchesSearch(h, search));
  const searching = search.trim() !== "";
  const blocks = useMemo(() => {
    const byGroup = new Map<string, SavedHost[]>();
    for (const h of shown) {
      const g = normaliseGroupName(h.group) ?? "";
      byGroup.set(g, [...(byGroup.get(g) ?? []), h]);
    }
    const names = [...byGroup.keys()].filter((g) => g !== "").sort(compareGroupNames);
    return { ungrouped: byGroup.get("") ?? [], groups: names.map((g) => [g, byGroup.get(g)!] as const) };
  }, [shown]);

  const description =
    hosts.length === 0 ? "Saved SSH connections" : plural(hosts.length, "host") + (groups.length > 0 ? " · " + plural(groups.length, "group") : "");
  const now = Date.now();
  const lastOf = (id: string) => recents.lastConnected[id];

  const row = (h: SavedHost) => {
    const last = lastOf(h.id);
    const address = formatHostAddress(h);
    const tooltip = address + (last !== undefined ? " · last connected " + relativeTime(last, now) : "") + " - double-click to connect";
    const active = selected?.kind === "host" && selected.id === h.id;
    const remoteSsh = !h.protocol || h.protocol === "ssh" ? !isLocalTarget(h.host, h.username) : false;
    const label = h.name || h.host || "";
    return (
      <li key={h.id} className={"group flex items-center gap-2 rounded px-2 py-1 " + (active ? "bg-overlay" : "hover:bg-overlay/60")} data-host-row={label}>
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-2 text-left"
          title={tooltip}
          aria-current={active ? "true" : undefined}
          onClick={() => choose({ kind: "host", id: h.id })}
          onDoubleClick={() => connect(h)}
        >
          {(h.protocol ?? "ssh") === "ssh" && isLocalTarget(h.host, h.username) ? <TerminalSquare className="size-4 shrink-0" aria-hidden="true" /> : <Server className="size-4 shrink-0" aria-hidden="true" />}
          <span className="min-w-0 flex-1">
            <span className="flex items-center gap-1 truncate text-sm">
              {label}
              {h.favourite === true && <Star className="size-3 fill-current text-warning" aria-label="Favourite" />}
            </span>
            <span className="flex items-center gap-1 truncate text-xs text-muted">
              {remoteSsh && <CredentialIndicator host={h} settings={settings} />}
              {address}
            </span>
            {discoveryOn && (h.cloud as { missingSince?: unknown } | undefined)?.missingSince !== undefined && (
              <span className="text-xs text-warning">Not found at the cloud provider</span>
            )}
          </span>
        </button>
        <IconButton size="sm" label={"Connect to " + label} icon={<Play />} onClick={() => connect(h)} />
      </li>
    );
  };

  return (
    <Dialog open onClose={close} title="Hosts" description={description} size="xl" panelAttributes={{ "data-host-manager": "" }} bodyClassName="p-0">
      <div className="grid h-[70vh] grid-cols-[18rem_1fr]">
        <div className="flex min-h-0 flex-col gap-2 border-r border-line p-3">
          <div className="flex items-center gap-1">
            <Input
              ref={searchRef}
              aria-label="Search hosts"
              placeholder="Search hosts"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                // Escape clears the search first; the dialog closes on the next one.
                if (e.key === "Escape" && search) {
                  e.preventDefault();
                  setSearch("");
                }
              }}
            />
            <ImportExportMenu />
          </div>
          <div className="flex gap-2">
            <Button size="sm" icon={<Plus />} onClick={() => choose({ kind: "new" })}>
              Add host
            </Button>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto">
            {hosts.length === 0 ? (
              <p className="p-2 text-sm text-muted">No hosts yet</p>
            ) : shown.length === 0 ? (
              <p className="p-2 text-sm text-muted">{"No hosts match \u201c" + search + "\u201d"}</p>
            ) : (
              <>
                <ul>{blocks.ungrouped.map(row)}</ul>
                {blocks.groups.map(([g, list]) => {
                  const isOpen = searching || !collapsed.has(g);
                  return (
                    <div key={g} data-host-group={g}>
                      <div className="flex items-center gap-1 px-1 pt-2">
                        <button
                          type="button"
                          className="flex min-w-0 flex-1 items-center gap-1 text-left text-xs font-semibold text-muted"
                          aria-expanded={isOpen}
                          onClick={() => setCollapsed((c) => {
                            const n = new Set(c);
                            if (n.has(g)) n.delete(g);
                            else n.add(g);
                            return n;
                          })}
                          onDoubleClick={() => void renameGroup(g)}
                        >
                          {isOpen ? <ChevronDown className="size-3" aria-hidden="true" /> : <ChevronRight className="size-3" aria-hidden="true" />}
                          <span className="truncate">{g}</span>
                          <span className="text-subtle">{list.length}</span>
                        </button>
                        <IconButton size="sm" label={"Rename group " + quoted(g)} icon={<Pencil />} onClick={() => void renameGroup(g)} />
                        <IconButton size="sm" label={"Add host to " + quoted(g)} icon={<Plus />} onClick={() => choose({ kind: "new", group: g })} />
                      </div>
                      {isOpen && <ul>{list.map(row)}</ul>}
                    </div>
                  );
                })}
              </>
            )}
          </div>
        </div>
        <div className="min-h-0 overflow-y-auto p-4">
          {selected === null || (selected.kind === "host" && !chosenHost) ? (
            <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
              <p className="font-medium">{hosts.length === 0 ? "No hosts yet" : "Select a host"}</p>
              <p className="text-sm text-muted">
                {hosts.length === 0 ? "Save a server’s address and credentials to connect in one click." : "Choose a host to edit it, or double-click one to connect."}
              </p>
              <Button variant={hosts.length === 0 ? "primary" : "secondary"} icon={<Plus />} onClick={() => choose({ kind: "new" })}>
                Add host
              </Button>
            </div>
          ) : (
            <div className="flex flex-col gap-4">
              {chosenHost ? (
                <div className="flex items-start gap-2 border-b border-line pb-3">
                  <div className="min-w-0 flex-1">
                    <h3 className="truncate font-semibold">{chosenHost.name || chosenHost.host}</h3>
                    <p className="text-xs text-muted">
                      {lastOf(chosenHost.id) !== undefined ? "Last connected " + relativeTime(lastOf(chosenHost.id)!, now) + " on this computer" : "Not connected yet on this computer"}
                    </p>
                  </div>
                  <Button size="sm" onClick={() => void store().updateHost(chosenHost.id, { favourite: chosenHost.favourite ? undefined : true })}>
                    {chosenHost.favourite ? "Remove from favourites" : "Add to favourites"}
                  </Button>
                  <Button size="sm" onClick={() => duplicate(chosenHost)}>
                    Duplicate
                  </Button>
                  <Button size="sm" variant="danger" onClick={() => void remove(chosenHost)}>
                    Delete host
                  </Button>
                  <Button size="sm" variant="primary" onClick={() => connect(chosenHost)}>
                    Connect
                  </Button>
                </div>
              ) : (
                <h3 className="border-b border-line pb-3 font-semibold">New host</h3>
              )}
              <HostEditor
                key={(chosenHost ? chosenHost.id : "new:" + (selected.kind === "new" ? (selected.group ?? "") : "")) + ":" + round}
                host={chosenHost}
                draft={selected.kind === "new" ? selected.draft : undefined}
                defaultGroup={selected.kind === "new" ? selected.group : undefined}
                groupNames={groups}
                onDirtyChange={onDirtyChange}
                onCancel={() => {
                  dirty.current = false;
                  clearEditing();
                  setSelection(null);
                }}
                onSaved={(id) => {
                  dirty.current = false;
                  clearEditing();
                  setSelection({ kind: "host", id });
                  setRound((r) => r + 1);
                }}
              />
            </div>
          )}
        </div>
      </div>
      <HostDataDialogs />
    </Dialog>
  );
}

function CredentialIndicator({ host, settings }: { host: SavedHost; settings: Parameters<typeof hostCredentialSummary>[1] }) {
  const s = hostCredentialSummary(host, settings);
  const Icon = s.kind === "agent" ? UserRound : s.kind === "password" ? Lock : KeyRound;
  return (
    <span title={s.tooltip} aria-label={s.tooltip} data-credential={s.kind} data-missing={s.missing ? "" : undefined} className={s.missing ? "text-warning" : undefined}>
      <Icon className="size-3" aria-hidden="true" />
    </span>
  );
}
