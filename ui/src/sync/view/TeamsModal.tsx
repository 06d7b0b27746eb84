// "Teams": the selected team's shared hosts and snippets, its team vault and members, the forms
// to create and join a team, and the invite panels.
import { useEffect, useId, useState, type ReactNode } from "react";
import { cn } from "../../kit/cn";
import { Button, Dialog, Field, Input, SectionHeader, Select, SegmentedControl, Textarea } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { relativeTime } from "../../hosts/store/recentConnections";
import { useTerminalStore } from "../../terminal/store";
import type { Role } from "../model/mailboxClient";
import type { TeamRow } from "../model/teamsModel";
import { cloudDialogs } from "../store/cloudWindows";
import {
  cancelTeamPairing,
  clearTeamMessages,
  confirmInvite,
  confirmJoinTeam,
  connectTeamHost,
  copyHostToMine,
  copySnippetToMine,
  createTeamAction,
  deleteTeamAction,
  joinTeamAction,
  leaveTeamAction,
  refreshTeams,
  removeMemberAction,
  removeShared,
  saveTeamCredential,
  selectTeam,
  setMemberRole,
  setTeamHostCredential,
  shareHost,
  shareSnippet,
  startInvite,
  startTeamsBackground,
  syncTeam,
  teamsMailboxKnown,
  useTeams,
} from "../store/teamsService";
import { GuestPairingPanel, HostPairingPanel } from "./PairingPanels";
import { MailboxField, SetupHelp } from "./SyncPanels";

const Block = ({ title, description, children, attr }: { title: string; description?: string; children: React.ReactNode; attr: string }) => (
  <section className="flex flex-col gap-2 rounded border border-line p-3" data-teams-section={attr}>
    <SectionHeader title={title} description={description} />
    {children}
  </section>
);

// One of this person's own hosts or snippets to share, with what else the share needs beside it.
function SharePicker(p: { label: string; placeholder: string; choices: { id: string; label: string }[]; onShare: (id: string) => void; children?: React.ReactNode }) {
  const [chosen, setChosen] = useState("");
  return (
    <div className="flex items-center gap-2">
      <Select size="sm" aria-label={p.label} value={chosen} onChange={(e) => setChosen(e.target.value)}>
        <option value="">{p.placeholder}</option>
        {p.choices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </Select>
      {p.children}
      <Button
        size="sm"
        disabled={!chosen}
        onClick={() => {
          p.onShare(chosen);
          setChosen("");
        }}
      >
        Share
      </Button>
    </div>
  );
}

const NO_RIGHT_TIP = "Only team owners and the person who shared it can change it";

function HostsPart({ team, close }: { team: TeamRow; close: () => void }) {
  const myHosts = useTerminalStore((s) => s.savedHosts);
  const [credId, setCredId] = useState("");
  const credChoice = (value: string, onChange: (v: string) => void, disabled = false, label = "Team credential") => (
    <Select size="sm" aria-label={label} value={value} disabled={disabled} title={disabled ? NO_RIGHT_TIP : undefined} onChange={(e) => onChange(e.target.value)}>
      <option value="">No credential</option>
      {team.credentials.map((c) => (
        <option key={c.id} value={c.id}>
          {c.name}
        </option>
      ))}
    </Select>
  );
  return (
    <div className="flex flex-col gap-2" data-teams-hosts="">
      <SectionHeader title="Hosts" description="Connection details only. Personal passwords and keys are never shared" />
      {team.hosts.length === 0 && <p className="text-sm text-muted">No shared hosts yet.</p>}
      {team.hosts.map((h) => (
        <SharedRow
          key={h.key}
          attr={{ "data-team-host": h.name }}
          wrap
          title={h.name}
          detail={h.username + "@" + h.host + ":" + h.port + (h.credentialId ? " · " + (h.credentialName || "team credential") : "")}
          canStop={h.canEdit}
          onStop={() => void removeShared(team.id, h.key)}
          copyLabel="Copy to my hosts"
          onCopy={() => void copyHostToMine(team.id, h.itemId)}
        >
          <div className="w-40">{credChoice(h.credentialId ?? "", (v) => void setTeamHostCredential(team.id, h.itemId, v || undefined), !h.canEdit, "Credential of " + h.name)}</div>
          <Button
            size="sm"
            variant="primary"
            onClick={() => {
              close();
              void connectTeamHost(team.id, h.itemId);
            }}
          >
            {"Connect to " + h.name}
          </Button>
        </SharedRow>
      ))}
      <SharePicker
        label="Host to share"
        placeholder="Choose a host to share…"
        choices={myHosts.map((h) => ({ id: h.id, label: h.name || h.host || h.id }))}
        onShare={(id) => void shareHost(team.id, id, credId || undefined)}
      >
        {credChoice(credId, setCredId)}
      </SharePicker>
    </div>
  );
}

// One shared item: its name and detail, its own controls, the copy and, with the right, "Stop sharing".
function SharedRow(props: {
  attr: Record<string, string>;
  title: string;
  detail: string;
  mono?: boolean;
  wrap?: boolean;
  canStop: boolean;
  onStop: () => void;
  copyLabel: string;
  onCopy: () => void;
  children?: ReactNode;
}) {
  return (
    <div className={cn("flex items-center gap-2", props.wrap && "flex-wrap")} {...props.attr}>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium">{props.title}</p>
        <p className={cn("truncate text-xs text-muted", props.mono && "font-mono")}>{props.detail}</p>
      </div>
      {props.children}
      <Button size="sm" onClick={props.onCopy}>
        {props.copyLabel}
      </Button>
      {props.canStop && (
        <Button size="sm" variant="danger" onClick={props.onStop}>
          {"Stop sharing " + props.title}
        </Button>
      )}
    </div>
  );
}

function SnippetsPart({ team }: { team: TeamRow }) {
  const mySnippets = useTerminalStore((s) => s.snippets);
  return (
    <div className="flex flex-col gap-2" data-teams-snippets="">
      <SectionHeader title="Snippets" description="Environment variables are not shared" />
      {team.snippets.length === 0 && <p className="text-sm text-muted">No shared snippets yet.</p>}
      {team.snippets.map((s) => (
        <SharedRow
          key={s.key}
          attr={{ "data-team-snippet": s.title }}
          title={s.title}
          detail={s.launchCommand}
          mono
          canStop={s.canEdit}
          onStop={() => void removeShared(team.id, s.key)}
          copyLabel="Copy to my snippets"
          onCopy={() => void copySnippetToMine(team.id, s.itemId)}
        />
      ))}
      <SharePicker
        label="Snippet to share"
        placeholder="Choose a snippet to share…"
        choices={mySnippets.map((x) => ({ id: x.id, label: x.title }))}
        onShare={(id) => void shareSnippet(team.id, id)}
      />
    </div>
  );
}

function TeamVault({ team }: { team: TeamRow }) {
  const [kind, setKind] = useState<"password" | "ssh_key">("password");
  const [name, setName] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [privateKey, setPrivateKey] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const ids = { name: useId(), user: useId(), pw: useId(), key: useId(), pp: useId() };
  const secret = kind === "password" ? password : privateKey;
  const add = async () => {
    await saveTeamCredential(team.id, { kind, name, username, password, privateKey, passphrase });
    if (!useTeams.getState().error) {
      setName("");
      setUsername("");
      setPassword("");
      setPrivateKey("");
      setPassphrase("");
    }
  };
  const remove = async (key: string, credName: string) => {
    const yes = await dialogs.confirm({ title: "Delete " + credName + "?", message: "It is removed from the team vault for everyone.", isDestructive: true });
    if (yes) await removeShared(team.id, key);
  };
  return (
    <Block title="Team vault" description="Only credentials added here are shared with the team. Your personal vault stays private" attr="vault">
      {team.credentials.length === 0 && <p className="text-sm text-muted">No team credentials yet.</p>}
      {team.credentials.map((c) => (
        <div key={c.key} className="flex items-center gap-2" data-team-credential={c.name}>
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm font-medium">{c.name}</p>
            <p className="truncate text-xs text-muted">{(c.kind === "ssh_key" ? "SSH key" : "Password") + (c.username ? " · " + c.username : "")}</p>
          </div>
          {c.canEdit && (
            <Button size="sm" variant="danger" onClick={() => void remove(c.key, c.name)}>
              {"Delete " + c.name}
            </Button>
          )}
        </div>
      ))}
      <div className="flex flex-col gap-2" data-teams-add-credential="">
        <p className="text-sm font-medium">Add a team credential</p>
        <SegmentedControl
          size="sm"
          aria-label="Credential type"
          value={kind}
          onChange={setKind}
          items={[
            { value: "password", label: "Password" },
            { value: "ssh_key", label: "SSH key" },
          ]}
        />
        <Field label="Name" htmlFor={ids.name}>
          <Input id={ids.name} placeholder="Staging deploy" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Username" htmlFor={ids.user}>
          <Input id={ids.user} placeholder="deploy" value={username} onChange={(e) => setUsername(e.target.value)} />
        </Field>
        {kind === "password" ? (
          <Field label="Password" htmlFor={ids.pw}>
            <Input id={ids.pw} type="password" autoComplete="off" value={password} onChange={(e) => setPassword(e.target.value)} />
          </Field>
        ) : (
          <>
            <Field label="Private key" htmlFor={ids.key}>
              <Textarea id={ids.key} rows={4} placeholder="-----BEGIN OPENSSH PRIVATE KEY-----" value={privateKey} onChange={(e) => setPrivateKey(e.target.value)} />
            </Field>
            <Field label="Passphrase" htmlFor={ids.pp}>
              <Input id={ids.pp} type="password" autoComplete="off" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
            </Field>
          </>
        )}
        <div>
          <Button size="sm" disabled={!name.trim() || !secret.trim()} onClick={() => void add()}>
            Add to team vault
          </Button>
        </div>
      </div>
    </Block>
  );
}

function RoleChoice({ role, setRole }: { role: Role; setRole: (r: Role) => void }) {
  return (
    <SegmentedControl
      size="sm"
      aria-label="Role"
      value={role}
      onChange={setRole}
      items={[
        { value: "member", label: "Member" },
        { value: "owner", label: "Owner" },
      ]}
    />
  );
}

function Members({ team }: { team: TeamRow }) {
  const pairing = useTeams((s) => s.pairing);
  const [role, setRole] = useState<Role>("member");
  const owner = team.myRole === "owner";
  const hosting = pairing?.role === "host";
  const remove = async (id: string, name: string) => {
    const yes = await dialogs.confirm({
      title: "Remove " + name + "?",
      message: "They lose access and the team key is replaced. What they already saw stays with them: change shared passwords if needed.",
      confirmText: "Remove",
      isDestructive: true,
    });
    if (yes) await removeMemberAction(team.id, id);
  };
  const leave = async () => {
    const yes = await dialogs.confirm({ title: "Leave " + team.name + "?", message: "Its shared hosts, snippets and credentials are removed from this device.", confirmText: "Leave", isDestructive: true });
    if (yes) await leaveTeamAction(team.id);
  };
  const del = async () => {
    const yes = await dialogs.confirm({ title: "Delete " + team.name + "?", message: "The team and everything shared in it are deleted from the mailbox for every member.", isDestructive: true });
    if (yes) await deleteTeamAction(team.id);
  };
  return (
    <Block title={"Members (" + team.members.length + ")"} attr="members">
      <SectionHeader title="Members" description="Owners invite and remove people. Removing someone replaces the team key" />
      {owner && !hosting && (
        <div>
          <Button
            size="sm"
            onClick={() => {
              setRole("member");
              void startInvite(team.id);
            }}
          >
            Invite
          </Button>
        </div>
      )}
      {hosting && pairing && (
        <HostPairingPanel
          team
          status={pairing}
          roleChoice={<RoleChoice role={role} setRole={setRole} />}
          onMatch={(match) => void confirmInvite(match, role)}
          onCancel={cancelTeamPairing}
          onDone={cancelTeamPairing}
        />
      )}
      {team.members.map((m) => (
        <div key={m.id} className="flex items-center gap-2" data-team-member={m.name}>
          <p className="min-w-0 flex-1 truncate text-sm">{m.name + (m.isMe ? " (you)" : "")}</p>
          <span className="text-xs text-muted" data-member-role="">
            {m.role === "owner" ? "Owner" : "Member"}
          </span>
          {owner && !m.isMe && (
            <>
              <Button size="sm" onClick={() => void setMemberRole(team.id, m.id, m.role === "owner" ? "member" : "owner")}>
                {m.role === "owner" ? "Make member" : "Make owner"}
              </Button>
              <Button size="sm" variant="danger" onClick={() => void remove(m.id, m.name)}>
                {"Remove " + m.name}
              </Button>
            </>
          )}
        </div>
      ))}
      <div className="flex gap-2">
        <Button size="sm" onClick={() => void leave()}>
          Leave team
        </Button>
        {owner && (
          <Button size="sm" variant="danger" onClick={() => void del()}>
            Delete team
          </Button>
        )}
      </div>
    </Block>
  );
}

function TeamForms({ form, setForm }: { form: "new" | "join" | null; setForm: (f: "new" | "join" | null) => void }) {
  const personName = useTeams((s) => s.personName);
  const busy = useTeams((s) => s.busy);
  const pairing = useTeams((s) => s.pairing);
  const [name, setName] = useState("");
  const [teamName, setTeamName] = useState("");
  const [code, setCode] = useState("");
  const [mailbox] = useState(() => ((useTerminalStore.getState().settings.deviceSync as { mailboxUrl?: string } | undefined)?.mailboxUrl ?? ""));
  const ids = { name: useId(), team: useId(), code: useId() };
  if (pairing?.role === "guest") {
    const joined = useTeams.getState().teams.find((t) => t.id === useTeams.getState().selectedId);
    return (
      <Block title="Join team" attr="join-guest">
        <GuestPairingPanel
          team
          status={pairing}
          doneText={"You joined " + (pairing.preview?.name || joined?.name || "the team") + "."}
          onMatch={confirmJoinTeam}
          onCancel={cancelTeamPairing}
          onDone={() => {
            cancelTeamPairing();
            setForm(null);
          }}
        />
      </Block>
    );
  }
  if (!form) return null;
  const create = async () => {
    await createTeamAction(teamName, name);
    if (!useTeams.getState().error) {
      setForm(null);
      setTeamName("");
    }
  };
  const join = () => void joinTeamAction(code, name, mailbox);
  return (
    <Block title={form === "new" ? "New team" : "Join team"} attr={form}>
      {personName === undefined && (
        <Field label="Your name" htmlFor={ids.name} hint="What your teammates see">
          <Input id={ids.name} placeholder="Alex" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
      )}
      {form === "new" ? (
        <Field label="Team name" htmlFor={ids.team}>
          <Input id={ids.team} placeholder="Platform team" value={teamName} onChange={(e) => setTeamName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void create()} />
        </Field>
      ) : (
        <Field label="Invite code" htmlFor={ids.code} hint="Ask a team owner to invite you, then type the code or paste the link">
          <Input id={ids.code} data-invite-input="" placeholder="1EI1H-I1K7O-P8O2M" value={code} onChange={(e) => setCode(e.target.value)} onKeyDown={(e) => e.key === "Enter" && join()} />
        </Field>
      )}
      <div className="flex gap-2">
        {form === "new" ? (
          <Button variant="primary" loading={busy} onClick={() => void create()}>
            Create team
          </Button>
        ) : (
          <Button variant="primary" onClick={join}>
            Join
          </Button>
        )}
        <Button onClick={() => setForm(null)}>Cancel</Button>
      </div>
    </Block>
  );
}

function TeamsBody({ close }: { close: () => void }) {
  const s = useTeams();
  const [form, setForm] = useState<"new" | "join" | null>(null);
  const team = s.teams.find((t) => t.id === s.selectedId) ?? null;
  if (s.locked) {
    return (
      <div className="flex flex-col gap-2" data-teams-locked="">
        <p className="text-sm font-medium">Unlock the vault to use teams</p>
        <p className="text-sm text-muted">Team keys and team credentials are kept in the vault.</p>
        <div>
          <Button variant="primary" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "unlock")}>
            Unlock
          </Button>
        </div>
      </div>
    );
  }
  if (s.teams.length === 0 && !teamsMailboxKnown()) {
    return (
      <div className="flex flex-col gap-2" data-teams-mailbox="">
        <p className="text-sm">Teams use the same mailbox as sync between devices.</p>
        <MailboxField locked={false} />
        <SetupHelp />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2" data-teams-toolbar="">
        {s.teams.length > 0 && (
          <Select size="sm" aria-label="Team" value={s.selectedId ?? ""} onChange={(e) => selectTeam(e.target.value)}>
            {s.teams.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </Select>
        )}
        <Button size="sm" loading={s.busy} disabled={!team} onClick={() => team && void syncTeam(team.id)}>
          Sync team
        </Button>
        <Button size="sm" onClick={() => setForm("new")}>
          New team
        </Button>
        <Button size="sm" onClick={() => setForm("join")}>
          Join team
        </Button>
      </div>
      {s.error && (
        <p role="alert" className="text-sm text-danger" data-teams-error="">
          {s.error}
        </p>
      )}
      {s.notice && (
        <p role="status" className="text-sm text-success" data-teams-notice="">
          {s.notice}
        </p>
      )}
      <TeamForms form={form} setForm={setForm} />
      {team ? (
        <>
          <Block title="Shared" attr="shared">
            <HostsPart team={team} close={close} />
            <SnippetsPart team={team} />
          </Block>
          <TeamVault team={team} />
          <Members team={team} />
        </>
      ) : (
        !form &&
        s.pairing?.role !== "guest" && (
          <div className="flex flex-col gap-1" data-teams-empty="">
            <p className="text-sm font-medium">No teams yet</p>
            <p className="text-sm text-muted">Create a team and invite people with a code, or join a team you were invited to.</p>
          </div>
        )
      )}
    </div>
  );
}

export function TeamsModal() {
  const open = cloudDialogs((s) => s.teamsOpen);
  const team = useTeams((s) => s.teams.find((t) => t.id === s.selectedId));
  useEffect(() => {
    if (open) refreshTeams();
  }, [open]);
  const close = () => {
    clearTeamMessages();
    if (useTeams.getState().pairing?.step === "done") cancelTeamPairing();
    cloudDialogs.getState().hide("teams");
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      title="Teams"
      description="Shared hosts, snippets and team credentials, end-to-end encrypted"
      size="lg"
      footerStart={
        team?.lastSyncAt ? (
          <span className="text-xs text-muted" data-teams-synced="" data-synced-at={team.lastSyncAt}>
            {team.name + " synced " + relativeTime(team.lastSyncAt, Date.now())}
          </span>
        ) : undefined
      }
      footer={
        <Button variant="primary" onClick={close}>
          Done
        </Button>
      }
      panelAttributes={{ "data-teams": "" }}
    >
      {open && <TeamsBody close={close} />}
    </Dialog>
  );
}

// Mounted once by the root frame: the window and the background schedule.
export function TeamsWindows() {
  useEffect(() => startTeamsBackground(), []);
  return <TeamsModal />;
}
