// The Snippets tab of the session tools panel: the snippets of this host and user, and a
// form to save a command as one.
import { useState, type FormEvent } from "react";
import { Plus, SquareTerminal } from "lucide-react";
import { Badge, Button, EmptyState, Field, IconButton, Input, Toggle } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import type { Session } from "../../terminal/model/records";
import { snippetsForSession } from "../model/panel";
import { formOfSnippet, formVariables } from "../model/templates";
import { runSnippet, runSnippetOnSessions } from "../store/snippetRun";
import { useToolsPanel, type SaveFormFill } from "../store/toolsPanel";
import { ToolRow } from "./ToolRow";

const COMMAND_HINT = "{{name}} asks for a value when it runs ({{name:default}}, {{name|a|b}}); {{host}}, {{user}}, {{cwd}} and {{date}} are filled in";

export function SnippetsTab({ session, search }: { session: Session; search: string }) {
  const snippets = useTerminalStore((s) => s.snippets);
  const fill = useToolsPanel((s) => s.saveForm[session.id]);
  const mine = snippetsForSession(snippets, session, "");
  const shown = snippetsForSession(mine, session, search);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-2 pb-2">
      {fill ? (
        <SaveForm key={fill.name + "\n" + fill.command} session={session} fill={fill} />
      ) : (
        <Button size="sm" icon={<Plus />} className="self-start" onClick={() => useToolsPanel.getState().openSaveForm(session.id)}>
          Save a command
        </Button>
      )}
      {mine.length === 0 ? (
        <EmptyState title="No snippets for this host" description="Save a command to run it here in one click." />
      ) : shown.length === 0 ? (
        <EmptyState title="No matches" description="Try a different search." />
      ) : (
        <ul aria-label="Snippets for this host" className="flex flex-col">
          {shown.map((s) => {
            const form = formOfSnippet(s);
            const asks = formVariables(form).length > 0;
            return (
              <ToolRow
                key={s.id}
                title={s.title}
                tooltip={s.description}
                badge={s.hostScope ? <Badge>Host</Badge> : undefined}
                command={s.launchCommand}
                runLabel={asks ? "Fill in and run" : "Run"}
                actions={
                  <IconButton
                    size="sm"
                    label="Run on several sessions"
                    icon={<SquareTerminal />}
                    onClick={() => runSnippetOnSessions(form, [session.id])}
                  />
                }
                onRun={async () => {
                  await runSnippet(form, session.id);
                  return !asks;
                }}
              />
            );
          })}
        </ul>
      )}
    </div>
  );
}

function SaveForm({ session, fill }: { session: Session; fill: SaveFormFill }) {
  const [name, setName] = useState(fill.name);
  const [command, setCommand] = useState(fill.command);
  const [onlyHere, setOnlyHere] = useState(true);
  const close = () => useToolsPanel.getState().closeSaveForm(session.id);
  const who = session.username + "@" + session.host;
  const ready = name.trim() !== "" && command.trim() !== "";
  const save = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    useTerminalStore.getState().addSnippet({
      title: name.trim(),
      launchCommand: command.trim(),
      description: "Custom command for " + who,
      category: "custom",
      ...(onlyHere ? { hostScope: session.hostId, userScope: session.username } : {}),
    });
    close();
  };
  return (
    <form aria-label="Save a command" className="flex flex-col gap-3 rounded-md border border-line p-2" onSubmit={save}>
      <Field label="Name" htmlFor={"snip-name-" + session.id}>
        <Input id={"snip-name-" + session.id} size="sm" required autoFocus placeholder="Restart nginx" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Command" htmlFor={"snip-cmd-" + session.id} hint={COMMAND_HINT}>
        <Input
          id={"snip-cmd-" + session.id}
          size="sm"
          mono
          required
          placeholder="sudo systemctl restart nginx"
          value={command}
          onChange={(e) => setCommand(e.target.value)}
        />
      </Field>
      <Toggle label="Only on this host" description={who} checked={onlyHere} onChange={setOnlyHere} />
      <div className="flex justify-end gap-2">
        <Button size="sm" onClick={close}>
          Cancel
        </Button>
        <Button size="sm" variant="primary" type="submit" disabled={!ready}>
          Save
        </Button>
      </div>
    </form>
  );
}
