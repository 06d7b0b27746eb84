// Terminal profiles: named looks for hosts, their editor, and the profile each host group uses.
import { useState, type ComponentProps } from "react";
import { ChevronRight, Copy, Plus, Trash2 } from "lucide-react";
import { Button, Field, IconButton, Input, SectionHeader, Select, Toggle, cn } from "../../../kit/ui";
import type { Settings } from "../../model/settings";
import {
  ACCENT_COLORS,
  PROFILE_PRESETS,
  normaliseProfiles,
  patchProfile,
  profileIdFromName,
  profileSummary,
  pruneGroupProfiles,
  uniqueProfileName,
  type TerminalProfile,
} from "../../../terminal/model/profiles";
import { normaliseTerminalAppearance } from "../../../terminal/model/appearance";
import { normaliseTerminalOptions } from "../../../terminal/model/options";
import { DEFAULT_ENCODING, ENCODINGS, encodingLabel } from "../../../terminal/store/encoding";
import { lookWithProfile, profileForHost } from "../../../terminal/widget/sessionOptions";
import { hostGroupNames } from "../../../hosts/model/groups";
import { useTerminalStore } from "../../../terminal/store";
import { dialogs } from "../../store/dialogs";
import { DEFAULT_TERMINAL_FONT_SIZE, PROFILE_FONT_SIZES, hostCountText, linesLabel, profileDeletion, scrollbackChoices } from "../../model/terminalSettings";
import { Setting, SettingsSection, useSettingsRecord } from "./common";
import { TerminalLookEditor } from "./TerminalLook";
import { TerminalPreview } from "./TerminalPreview";

const NAME_MAX = 40;

// A text field over a stored value that is normalised on every write (trimmed, never empty):
// while it has the keyboard it shows what is typed, so spaces and a cleared field can be typed.
function DraftInput({ value, onValue, ...rest }: { value: string; onValue: (text: string) => void } & Omit<ComponentProps<typeof Input>, "value" | "onChange">) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Input
      size="sm"
      maxLength={NAME_MAX}
      {...rest}
      value={draft ?? value}
      onFocus={() => setDraft(value)}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.currentTarget.value);
        onValue(e.currentTarget.value);
      }}
    />
  );
}

function ProfileEditor({ profile, settings, onPatch }: { profile: TerminalProfile; settings: Settings; onPatch: (patch: Partial<Record<keyof TerminalProfile, unknown>>) => void }) {
  const id = "profile-" + profile.id;
  const globalSize = typeof settings.terminalFontSize === "number" ? settings.terminalFontSize : DEFAULT_TERMINAL_FONT_SIZE;
  const globalLines = normaliseTerminalOptions(settings.terminalOptions).scrollback;
  const orNone = (v: string) => (v === "" ? undefined : v);
  return (
    <div data-testid="profile-editor" className="flex flex-col gap-4 border-t border-line px-3 py-3">
      <Field label="Name" htmlFor={id + "-name"}>
        <DraftInput id={id + "-name"} value={profile.name} onValue={(name) => name.trim() && onPatch({ name })} />
      </Field>
      <Field label="Banner" htmlFor={id + "-banner"} hint="Shown across the top of the pane; empty for none">
        <DraftInput id={id + "-banner"} placeholder="Production" value={profile.banner ?? ""} onValue={(banner) => onPatch({ banner: orNone(banner.trim()) })} />
      </Field>
      <Field label="Accent colour" hint="The pane's top edge and the tab, instead of the host's colour label">
        <div role="radiogroup" aria-label="Accent colour" className="flex flex-wrap items-center gap-2">
          <Swatch label="No accent colour" selected={!profile.accent} onPick={() => onPatch({ accent: undefined })} />
          {ACCENT_COLORS.map((a) => (
            <Swatch key={a.color} label={a.name} colour={a.color} selected={profile.accent === a.color} onPick={() => onPatch({ accent: a.color })} />
          ))}
        </div>
      </Field>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        <Field label="Font size" htmlFor={id + "-font-size"}>
          <Select size="sm" id={id + "-font-size"} value={profile.fontSize ?? ""} onChange={(e) => onPatch({ fontSize: e.currentTarget.value ? Number(e.currentTarget.value) : undefined })}>
            <option value="">{"Global (" + globalSize + "px)"}</option>
            {PROFILE_FONT_SIZES.map((n) => (
              <option key={n} value={n}>
                {n + "px"}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Scrollback" htmlFor={id + "-scrollback"}>
          <Select size="sm" id={id + "-scrollback"} value={profile.scrollback ?? ""} onChange={(e) => onPatch({ scrollback: e.currentTarget.value ? Number(e.currentTarget.value) : undefined })}>
            <option value="">{"Global (" + linesLabel(globalLines) + ")"}</option>
            {scrollbackChoices(profile.scrollback).map((n) => (
              <option key={n} value={n}>
                {linesLabel(n)}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Character encoding" htmlFor={id + "-encoding"}>
          <Select size="sm" id={id + "-encoding"} value={profile.encoding ?? ""} onChange={(e) => onPatch({ encoding: orNone(e.currentTarget.value) })}>
            <option value="">UTF-8 (default)</option>
            {ENCODINGS.filter(([e]) => e !== DEFAULT_ENCODING).map(([e]) => (
              <option key={e} value={e}>
                {encodingLabel(e)}
              </option>
            ))}
          </Select>
        </Field>
      </div>
      <Toggle
        label="Own theme, font and cursor"
        description="Off: the profile uses Settings > Appearance > Terminal, and follows changes to it"
        checked={profile.appearance !== undefined}
        onChange={(on) => onPatch({ appearance: on ? normaliseTerminalAppearance(settings.terminalAppearance) : undefined })}
      />
      {profile.appearance && (
        <div className="rounded-md border border-line p-3">
          <TerminalLookEditor value={profile.appearance} idPrefix={id} onChange={(appearance) => onPatch({ appearance })} />
        </div>
      )}
      <TerminalPreview look={lookWithProfile(settings, profile, 0)} accent={profile.accent} banner={profile.banner} />
    </div>
  );
}

function Swatch({ label, colour, selected, onPick }: { label: string; colour?: string; selected: boolean; onPick: () => void }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      aria-label={label}
      title={label}
      onClick={onPick}
      className={cn("relative size-5 rounded-full", !colour && "border border-line-strong", selected && "outline outline-2 outline-offset-2 outline-ring")}
      style={colour ? { background: colour } : undefined}
    >
      {!colour && <span aria-hidden="true" className="absolute left-1/2 top-1/2 h-px w-full -translate-x-1/2 -translate-y-1/2 -rotate-45 bg-line-strong" />}
    </button>
  );
}

export function TerminalProfilesSection() {
  const [settings, update] = useSettingsRecord();
  const hosts = useTerminalStore((s) => s.savedHosts);
  const [open, setOpen] = useState<string | null>(null);
  const profiles = normaliseProfiles(settings.terminalProfiles);
  const groupMap = (settings.groupTerminalProfiles ?? {}) as Record<string, string>;
  const write = (list: TerminalProfile[], groups: Record<string, string> = groupMap) =>
    update({ terminalProfiles: list, groupTerminalProfiles: pruneGroupProfiles(groups, list) });
  const usersOf = (id: string) => hosts.filter((h) => profileForHost(h, settings)?.id === id).length;
  const add = (from: Omit<TerminalProfile, "id">) => {
    const name = uniqueProfileName(from.name, profiles);
    const profile = { ...from, name, id: profileIdFromName(name, profiles) };
    write([...profiles, profile]);
    setOpen(profile.id);
  };
  const remove = async (p: TerminalProfile) => {
    const n = usersOf(p.id);
    if (n > 0) {
      const { title, message } = profileDeletion(p.name, n);
      if (!(await dialogs.confirm({ title, message, isDestructive: true }))) return;
    }
    const now = normaliseProfiles(useTerminalStore.getState().settings.terminalProfiles);
    write(now.filter((x) => x.id !== p.id));
  };
  const groups = hostGroupNames(hosts);
  return (
    <SettingsSection
      id="settings-terminal-profiles"
      testId="terminal-profiles"
      title="Terminal profiles"
      description="Named terminal settings for hosts, such as a red banner for production. Pick one when editing a host, or set a group's default below; changes apply to open sessions straight away"
    >
      <Setting id="terminal-profiles">
        {profiles.length > 0 && (
          <div className="flex flex-col divide-y divide-line rounded-md border border-line">
            {profiles.map((p) => {
              const expanded = open === p.id;
              const users = usersOf(p.id);
              const summary = profileSummary(p, encodingLabel) + (users > 0 ? " · " + hostCountText(users) : "");
              return (
                <div key={p.id} data-profile-id={p.id}>
                  <div className="flex items-center gap-1 pr-1">
                    <button
                      type="button"
                      aria-expanded={expanded}
                      onClick={() => setOpen(expanded ? null : p.id)}
                      className="flex min-w-0 flex-1 items-center gap-2 px-3 py-2 text-left hover:bg-hover"
                    >
                      <span className={cn("size-2.5 shrink-0 rounded-full", !p.accent && "border border-line-strong")} style={p.accent ? { background: p.accent } : undefined} />
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate text-sm text-fg">{p.name}</span>
                        <span className="truncate text-xs text-muted">{summary}</span>
                      </span>
                      <ChevronRight className={cn("size-4 shrink-0 text-muted transition-transform", expanded && "rotate-90")} aria-hidden="true" />
                    </button>
                    <IconButton size="sm" icon={<Copy />} label={"Duplicate " + p.name} onClick={() => add({ ...p, name: p.name + " copy" })} />
                    <IconButton size="sm" icon={<Trash2 />} label={"Delete " + p.name} onClick={() => void remove(p)} />
                  </div>
                  {expanded && (
                    <ProfileEditor
                      profile={p}
                      settings={settings}
                      onPatch={(change) => write(profiles.map((x) => (x.id === p.id ? patchProfile(x, change) : x)))}
                    />
                  )}
                </div>
              );
            })}
          </div>
        )}
        <div className="flex flex-wrap gap-2">
          {PROFILE_PRESETS.map((preset) => (
            <Button
              key={preset.id}
              size="sm"
              variant={preset.id === "production" && profiles.length === 0 ? "secondary" : "ghost"}
              icon={<Plus />}
              title={preset.description}
              onClick={() => add(preset.profile)}
            >
              {preset.id === "blank" ? "New profile" : preset.label + " profile"}
            </Button>
          ))}
        </div>
      </Setting>
      {profiles.length > 0 && groups.length > 0 && (
        <Setting id="terminal-group-defaults">
          <SectionHeader size="sm" title="Group defaults" />
          {groups.map((g) => (
            <div key={g} className="flex items-center justify-between gap-3">
              <label htmlFor={"group-profile-" + g} title={g} className="min-w-0 truncate text-sm text-fg">
                {g}
              </label>
              <Select
                size="sm"
                id={"group-profile-" + g}
                className="w-40"
                value={profiles.some((p) => p.id === groupMap[g]) ? groupMap[g] : ""}
                onChange={(e) => {
                  const next = { ...groupMap };
                  if (e.currentTarget.value) next[g] = e.currentTarget.value;
                  else delete next[g];
                  write(profiles, next);
                }}
              >
                <option value="">No profile</option>
                {profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </Select>
            </div>
          ))}
        </Setting>
      )}
    </SettingsSection>
  );
}
