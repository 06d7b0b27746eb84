// The "AI guardrails" section of the Viruz settings: hiding secrets with the user's extra
// patterns, and confirming risky commands with the never-flag and always-flag lists. Every
// change writes the whole `aiGuard` group.
import { useEffect, useId, useState } from "react";
import { Trash2 } from "lucide-react";
import { Button, Field, IconButton, Input, SectionHeader, Textarea, Toggle } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { useTerminalStore } from "../../terminal/store";
import { listFromText, readAiGuard } from "../model/guardSettings";
import { validateRedactionPattern } from "../model/redaction";
import { AI_GUARD_SERVICE, updateAiGuard } from "../store/guard";

const PATTERN_HINT = "Regular expressions in JavaScript syntax, matched case-sensitively";

export function AiGuardrailsSection() {
  const on = useServiceEnabled(AI_GUARD_SERVICE);
  const group = useTerminalStore((s) => s.settings.aiGuard);
  if (!on) return null;
  const g = readAiGuard(group);
  return (
    <section id="zuziz-settings-ai-guard" className="flex flex-col gap-4">
      <SectionHeader title="AI guardrails" description="Checks on what is sent to and suggested by AI" />
      <Toggle
        label="Hide secrets"
        description="Keys, tokens, passwords and vault values are replaced with placeholders such as [REDACTED:aws-key] before anything is sent"
        checked={g.redactSecrets}
        onChange={(redactSecrets) => updateAiGuard({ redactSecrets })}
      />
      {g.redactSecrets && <ExtraPatterns />}
      <Toggle
        label="Confirm risky commands"
        description="Flags commands such as rm -rf, DROP TABLE, git push --force or curl | sh. They never run without your confirmation, even in auto-run"
        checked={g.checkCommands}
        onChange={(checkCommands) => updateAiGuard({ checkCommands })}
      />
      {g.checkCommands && (
        <div className="grid grid-cols-2 gap-3">
          <ListBox
            label="Never flag"
            hint="One per line: the whole command, or a /regex/ matching the whole command. Doesn't make it auto-run"
            placeholder="sudo apt update"
            stored={g.allowlist}
            onStore={(allowlist) => updateAiGuard({ allowlist })}
          />
          <ListBox
            label="Always flag"
            hint="Treated as dangerous. Wins over never flag"
            placeholder="/terraform\s+apply/"
            stored={g.denylist}
            onStore={(denylist) => updateAiGuard({ denylist })}
          />
        </div>
      )}
    </section>
  );
}

// A list edited as lines, stored when the field loses focus.
function ListBox({ label, hint, placeholder, stored, onStore }: { label: string; hint: string; placeholder: string; stored: string[]; onStore: (lines: string[]) => void }) {
  const id = useId();
  const storedText = stored.join("\n");
  const [text, setText] = useState(storedText);
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(storedText);
  }, [storedText, editing]);
  return (
    <Field label={label} htmlFor={id} hint={hint}>
      <Textarea
        id={id}
        mono
        rows={4}
        value={text}
        placeholder={placeholder}
        onFocus={() => setEditing(true)}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          setEditing(false);
          const lines = listFromText(text);
          setText(lines.join("\n"));
          onStore(lines);
        }}
      />
    </Field>
  );
}

function ExtraPatterns() {
  const patterns = readAiGuard(useTerminalStore((s) => s.settings.aiGuard)).customPatterns;
  const [name, setName] = useState("");
  const [pattern, setPattern] = useState("");
  const [error, setError] = useState<string | undefined>();
  const nameId = useId();
  const patternId = useId();
  const add = () => {
    const p = pattern.trim();
    const problem = validateRedactionPattern(p);
    if (problem) {
      setError(problem);
      return;
    }
    updateAiGuard({ customPatterns: [...patterns, { label: name.trim() || "custom", pattern: p }] });
    setName("");
    setPattern("");
    setError(undefined);
  };
  return (
    <div className="flex flex-col gap-2">
      <SectionHeader size="sm" title="Extra patterns to hide" />
      {patterns.length > 0 && (
        <ul className="flex flex-col gap-1">
          {patterns.map((p, i) => (
            <li key={i} className="flex items-center gap-2 rounded-md border border-line px-2 py-1 text-sm">
              <span className="font-medium">{p.label}</span>
              <code className="min-w-0 flex-1 truncate font-mono text-xs text-muted">{p.pattern}</code>
              <IconButton
                size="sm"
                label={`Remove ${p.label}`}
                icon={<Trash2 className="size-3.5" />}
                onClick={() => updateAiGuard({ customPatterns: patterns.filter((_, j) => j !== i) })}
              />
            </li>
          ))}
        </ul>
      )}
      <form
        className="flex flex-col gap-1.5"
        onSubmit={(e) => {
          e.preventDefault();
          if (pattern.trim()) add();
        }}
      >
        <div className="flex items-end gap-2">
          <Field label="Pattern name" htmlFor={nameId} className="w-40">
            <Input id={nameId} size="sm" value={name} placeholder="employee-id" onChange={(e) => setName(e.target.value)} />
          </Field>
          <Field label="Regular expression" htmlFor={patternId} className="flex-1">
            <Input
              id={patternId}
              size="sm"
              mono
              value={pattern}
              invalid={!!error}
              placeholder="EMP-\d{5}"
              onChange={(e) => {
                setPattern(e.target.value);
                setError(undefined);
              }}
            />
          </Field>
          <Button type="submit" size="sm" disabled={!pattern.trim()}>
            Add
          </Button>
        </div>
        {error ? <p className="text-xs text-danger">{error}</p> : <p className="text-xs text-subtle">{PATTERN_HINT}</p>}
      </form>
    </div>
  );
}
