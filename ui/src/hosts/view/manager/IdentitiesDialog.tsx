// "Identities": user names and vault credentials that many hosts or whole groups share.
import { useState } from "react";
import { Button, Dialog, Field, Input, Select } from "../../../kit/ui";
import { dialogs } from "../../../shell/store/dialogs";
import { useTerminalStore } from "../../../terminal/store";
import { hostGroupNames } from "../../model/groups";
import {
  deleteIdentityMessage,
  groupsOf,
  identitySummary,
  newIdentityId,
  savedIdentity,
  withIdentity,
  withoutIdentity,
  type IdentityInput,
} from "../../model/identities";
import { identityOf, type Identity, type IdentitySettings, type SignInHost } from "../../model/signIn";
import { useIdentitiesDialog } from "../../store/identitiesDialog";
import { useVaultView } from "./vaultHooks";

export function IdentitiesDialog() {
  const open = useIdentitiesDialog((s) => s.open);
  const hide = useIdentitiesDialog((s) => s.hide);
  if (!open) return null;
  return <IdentitiesPanel onClose={hide} />;
}

function adv(settings: Record<string, unknown>): IdentitySettings {
  const a = settings.sshAdvanced;
  return a && typeof a === "object" ? (a as IdentitySettings) : {};
}

function IdentitiesPanel({ onClose }: { onClose: () => void }) {
  const settings = useTerminalStore((s) => s.settings);
  const hosts = useTerminalStore((s) => s.savedHosts);
  const vault = useVaultView();
  const a = adv(settings);
  const identities = a.identities ?? [];
  const [editing, setEditing] = useState<IdentityInput | null>(null);
  const nameOf = (id: string) => [...vault.items("password"), ...vault.items("ssh_key")].find((i) => i.id === id)?.name;

  const write = (next: IdentitySettings) =>
    useTerminalStore.getState().updateSettings({ sshAdvanced: { ...(settings.sshAdvanced as object), ...next } } as never);

  const save = (input: IdentityInput) => {
    const identity = savedIdentity(input, input.id ?? newIdentityId());
    write(withIdentity(a, identity, input.groups));
    setEditing(null);
  };

  const remove = async (identity: Identity) => {
    const using = hosts.filter((h) => identityOf(h as SignInHost, a)?.id === identity.id).length;
    const yes = await dialogs.confirm({ title: "Delete identity?", message: deleteIdentityMessage(identity, using), isDestructive: true });
    if (!yes) return;
    write(withoutIdentity(a, identity.id));
    const store = useTerminalStore.getState();
    for (const h of store.savedHosts)
      if (h.sshAdvanced?.identityId === identity.id) await store.updateHost(h.id, { sshAdvanced: { ...h.sshAdvanced, identityId: undefined } });
  };

  return (
    <Dialog open onClose={onClose} title="Identities" description="A username and credentials that many hosts can share" size="lg" panelAttributes={{ "data-identities": "" }}>
      {editing ? (
        <IdentityForm
          initial={editing}
          groups={hostGroupNames(hosts)}
          vault={vault}
          onCancel={() => setEditing(null)}
          onSave={save}
        />
      ) : (
        <div className="flex flex-col gap-3">
          {identities.length === 0 ? (
            <div className="text-sm">
              <p className="font-medium">No identities yet</p>
              <p className="text-muted">Save a username with a vault password or key once, then pick it for hosts or whole groups.</p>
            </div>
          ) : (
            <ul className="flex flex-col gap-1">
              {identities.map((i) => (
                <li key={i.id} className="flex items-center gap-2 rounded border border-line px-2 py-1.5" data-identity={i.name}>
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium">{i.name}</p>
                    <p className="truncate text-xs text-muted">{identitySummary(i, a, nameOf)}</p>
                  </div>
                  <Button size="sm" onClick={() => setEditing({ id: i.id, name: i.name, username: i.username ?? "", passwordItemId: i.passwordItemId ?? "", keyItemId: i.keyItemId ?? "", groups: groupsOf(a, i.id) })}>
                    Edit
                  </Button>
                  <Button size="sm" variant="danger" onClick={() => void remove(i)}>
                    Delete
                  </Button>
                </li>
              ))}
            </ul>
          )}
          <div>
            <Button variant="primary" onClick={() => setEditing({ name: "", username: "", passwordItemId: "", keyItemId: "", groups: [] })}>
              Add identity
            </Button>
          </div>
        </div>
      )}
    </Dialog>
  );
}

function ItemSelect({
  label,
  value,
  onChange,
  items,
  locked,
  missing,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  items: { id: string; name: string }[];
  locked: boolean;
  missing: [string, string, string];
}) {
  const gone = value !== "" && !items.some((i) => i.id === value);
  return (
    <Field label={label} hint={gone && !locked ? missing[2] : locked ? "Unlock the vault to choose a password or key." : undefined}>
      <Select aria-label={label} value={value} disabled={locked} onChange={(e) => onChange(e.target.value)}>
        <option value="">None</option>
        {gone && <option value={value}>{locked ? missing[0] : missing[1]}</option>}
        {items.map((i) => (
          <option key={i.id} value={i.id}>
            {i.name}
          </option>
        ))}
      </Select>
    </Field>
  );
}

function IdentityForm({
  initial,
  groups,
  vault,
  onCancel,
  onSave,
}: {
  initial: IdentityInput;
  groups: string[];
  vault: ReturnType<typeof useVaultView>;
  onCancel: () => void;
  onSave: (i: IdentityInput) => void;
}) {
  const [v, setV] = useState(initial);
  const set = (patch: Partial<IdentityInput>) => setV((cur) => ({ ...cur, ...patch }));
  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        onSave(v);
      }}
    >
      <Field label="Name">
        <Input aria-label="Name" value={v.name} onChange={(e) => set({ name: e.target.value })} />
      </Field>
      <Field label="Username (optional)">
        <Input aria-label="Username (optional)" value={v.username} onChange={(e) => set({ username: e.target.value })} />
      </Field>
      <ItemSelect label="Password" value={v.passwordItemId} onChange={(x) => set({ passwordItemId: x })} items={vault.items("password")} locked={vault.locked}
        missing={["Vault item (locked)", "Deleted item", "This vault item was deleted"]} />
      <ItemSelect label="SSH key" value={v.keyItemId} onChange={(x) => set({ keyItemId: x })} items={vault.items("ssh_key")} locked={vault.locked}
        missing={["Vault key (locked)", "Deleted key", "This vault key was deleted"]} />
      {groups.length > 0 && (
        <fieldset className="flex flex-col gap-1">
          <legend className="text-xs font-medium text-muted">Use for groups</legend>
          {groups.map((g) => (
            <label key={g} className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={v.groups.includes(g)}
                onChange={(e) => set({ groups: e.target.checked ? [...v.groups, g] : v.groups.filter((x) => x !== g) })}
              />
              {g}
            </label>
          ))}
          <p className="text-xs text-subtle">Hosts in these groups use this identity unless they pick another</p>
        </fieldset>
      )}
      <div className="flex justify-end gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button type="submit" variant="primary">
          Save
        </Button>
      </div>
    </form>
  );
}
