// The "Highlights and triggers" section of the Terminal settings page: the rule list and the
// editor of one rule. Every change writes the whole list back.
import { useState } from "react";
import { Bell, ChevronDown, ChevronRight, Keyboard, Trash2, Volume2 } from "lucide-react";
import { Badge, Button, Field, IconButton, Input, Toggle, cn } from "../../kit/ui";
import { useServiceEnabled } from "../../shell/store/services";
import { Setting, SettingsSection, useSettingsRecord } from "../../shell/view/settings/common";
import { EXAMPLE_RULES, HIGHLIGHTS_SERVICE, newRuleId, PALETTE, rulesOf, validateRule, type HighlightRule } from "./rules";

const SEND_HINT = "\\n presses Enter. Runs at most every 2s; only use it for output you trust";

export function HighlightsSettingsSection() {
  const on = useServiceEnabled(HIGHLIGHTS_SERVICE);
  const [settings, update] = useSettingsRecord();
  const [open, setOpen] = useState<string | null>(null);
  if (!on) return null;
  const rules = rulesOf(settings);
  const write = (list: HighlightRule[]) => update({ highlights: { ...((settings.highlights as object | undefined) ?? {}), rules: list } });
  const change = (id: string, patch: Partial<HighlightRule>) => write(rules.map((r) => (r.id === id ? { ...r, ...patch } : r)));
  const add = () => {
    const rule: HighlightRule = { id: newRuleId(), pattern: "", regex: false, caseSensitive: false, enabled: true, style: { color: PALETTE[0].color } };
    write([...rules, rule]);
    setOpen(rule.id);
  };
  return (
    <SettingsSection
      id="settings-highlights"
      title="Highlights and triggers"
      description="Colour matching terminal output, or get notified and respond when it appears"
      actions={
        <Button size="sm" onClick={add}>
          Add rule
        </Button>
      }
    >
      <Setting id="highlights">
        {rules.length === 0 ? (
          <div className="flex flex-col items-start gap-2 rounded-md border border-line p-4 text-sm">
            <span className="font-medium">No rules</span>
            <span className="text-muted">Add a rule for a word or pattern you want to stand out.</span>
            <Button size="sm" variant="secondary" onClick={() => write(EXAMPLE_RULES)}>
              Add examples
            </Button>
          </div>
        ) : (
          <ul className="flex flex-col gap-1">
            {rules.map((r) => (
              <RuleRow
                key={r.id}
                rule={r}
                open={open === r.id}
                onToggle={() => setOpen(open === r.id ? null : r.id)}
                onChange={(p) => change(r.id, p)}
                onDelete={() => write(rules.filter((x) => x.id !== r.id))}
              />
            ))}
          </ul>
        )}
      </Setting>
    </SettingsSection>
  );
}

interface RowProps {
  rule: HighlightRule;
  open: boolean;
  onToggle: () => void;
  onChange: (patch: Partial<HighlightRule>) => void;
  onDelete: () => void;
}

function RuleRow({ rule, open, onToggle, onChange, onDelete }: RowProps) {
  const v = validateRule(rule);
  const s = rule.style ?? {};
  const a = rule.actions ?? {};
  return (
    <li className="rounded-md border border-line" data-rule-id={rule.id}>
      <div className="flex items-center gap-2 px-2 py-1.5">
        <Toggle checked={rule.enabled} onChange={(enabled) => onChange({ enabled })} id={"rule-switch-" + rule.id} />
        <label htmlFor={"rule-switch-" + rule.id} className="sr-only">{"Rule " + (rule.pattern || "without a pattern")}</label>
        <button type="button" className="min-w-0 flex-1 truncate text-left font-mono text-sm" onClick={onToggle}>
          <span
            className={cn("rounded px-1", s.bold && "font-bold", s.underline && "underline")}
            style={s.background ? { background: s.background, color: "#09090b" } : { color: s.color }}
          >
            {rule.pattern || "New rule"}
          </span>
        </button>
        {rule.regex && <Badge>regex</Badge>}
        {rule.pattern && !v.ok && <Badge tone="danger">Invalid</Badge>}
        {a.notify && <Bell aria-label="Notifies" className="size-3.5 text-muted" />}
        {a.sound && <Volume2 aria-label="Plays a sound" className="size-3.5 text-muted" />}
        {a.sendText && <Keyboard aria-label="Types text" className="size-3.5 text-muted" />}
        <IconButton size="sm" label={open ? "Collapse" : "Expand"} icon={open ? <ChevronDown /> : <ChevronRight />} onClick={onToggle} />
        <IconButton size="sm" label="Delete rule" icon={<Trash2 />} onClick={onDelete} />
      </div>
      {open && <RuleEditor rule={rule} message={rule.pattern && !v.ok ? v.message : undefined} onChange={onChange} />}
    </li>
  );
}

function RuleEditor({ rule, message, onChange }: { rule: HighlightRule; message?: string; onChange: (patch: Partial<HighlightRule>) => void }) {
  const s = rule.style ?? {};
  const a = rule.actions ?? {};
  const colour = s.background ?? s.color;
  const onBackground = !!s.background;
  const style = (patch: Partial<typeof s>) => onChange({ style: { ...s, ...patch } });
  const actions = (patch: Partial<typeof a>) => onChange({ actions: { ...a, ...patch } });
  const pickColour = (c: string | undefined) => style(onBackground ? { background: c, color: undefined } : { color: c, background: undefined });
  const idBase = "rule-" + rule.id;
  return (
    <div className="flex flex-col gap-3 border-t border-line p-3">
      <Field label="Match" htmlFor={idBase + "-pattern"} error={message}>
        <Input
          id={idBase + "-pattern"}
          className="font-mono"
          value={rule.pattern}
          placeholder={rule.regex ? "\\b(error|failed)\\b" : "error"}
          onChange={(e) => onChange({ pattern: e.currentTarget.value })}
        />
      </Field>
      <Toggle label="Regular expression" checked={rule.regex} onChange={(regex) => onChange({ regex })} />
      <Toggle label="Match case" checked={rule.caseSensitive} onChange={(caseSensitive) => onChange({ caseSensitive })} />
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">Highlight</span>
        <div className="flex flex-wrap gap-1" role="radiogroup" aria-label="Colour">
          {[{ name: "No colour", color: undefined as string | undefined }, ...PALETTE].map((p) => (
            <button
              key={p.name}
              type="button"
              role="radio"
              aria-checked={colour === p.color}
              aria-label={p.name}
              title={p.name}
              className={cn("size-6 rounded border", colour === p.color ? "border-fg" : "border-line")}
              style={p.color ? { background: p.color } : undefined}
              onClick={() => pickColour(p.color)}
            />
          ))}
        </div>
        <Toggle
          label="Colour the background"
          disabled={!colour}
          checked={onBackground}
          onChange={(bg) => style(bg ? { background: colour, color: undefined } : { color: colour, background: undefined })}
        />
        <Toggle label="Bold" checked={!!s.bold} onChange={(bold) => style({ bold })} />
        <Toggle label="Underline" checked={!!s.underline} onChange={(underline) => style({ underline })} />
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">When it appears</span>
        <Toggle label="Desktop notification" checked={!!a.notify} onChange={(notify) => actions({ notify })} />
        <Toggle label="Play a sound" checked={!!a.sound} onChange={(sound) => actions({ sound })} />
        <Field label="Type into the session" htmlFor={idBase + "-send"} hint={SEND_HINT}>
          <Input
            id={idBase + "-send"}
            className="font-mono"
            value={a.sendText ?? ""}
            placeholder="yes\n"
            onChange={(e) => actions({ sendText: e.currentTarget.value || undefined })}
          />
        </Field>
      </div>
    </div>
  );
}
