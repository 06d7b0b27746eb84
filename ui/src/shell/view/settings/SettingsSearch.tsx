// The search field of the settings dialog and its results, which take the place of the page
// list while a query is typed. The field is a combobox over the list box of matches.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Search, X } from "lucide-react";
import { IconButton, Input, cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { isServiceEnabled, serviceById } from "../../model/services";
import { settingsSearchIndex, type SettingsSearchEntry } from "../../model/settingsIndex";
import { SHORTCUT_ACTIONS, SHORTCUTS_TO_COME } from "../../model/shortcuts";

// Every action of this build; those of a switched-off service lead to the Services page.
const INDEXED_SHORTCUTS = SHORTCUT_ACTIONS.filter((a) => !SHORTCUTS_TO_COME.has(a.id));
import { searchSettings } from "../../model/settingsSearch";
import type { SettingsPage } from "../../model/settingsPages";
import type { Settings } from "../../model/settings";
import { cancelSettingsJump, jumpToSetting } from "../../store/settingsJump";

export const SETTINGS_RESULT_LIMIT = 40;

function subline(entry: SettingsSearchEntry, settings: Settings, pageLabels: Readonly<Record<string, string>>): string {
  if (entry.service && !isServiceEnabled(settings, entry.service)) return "Turn on " + (serviceById(entry.service)?.name ?? entry.service);
  const page = pageLabels[entry.page] ?? entry.page;
  return [page, entry.section].filter((part, i, all): part is string => !!part && all.indexOf(part) === i).join(" · ");
}

// Ctrl+F or Command+F (the physical F key, without Shift or Alt).
function isFindKey(e: globalThis.KeyboardEvent): boolean {
  return e.code === "KeyF" && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey;
}

export function SettingsSearch({ pages, children }: { pages: readonly SettingsPage[]; children?: ReactNode }) {
  const settings = useTerminalStore((s) => s.settings);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const listId = "settings-search-" + useId().replace(/:/g, "");
  const pageLabels = useMemo(() => Object.fromEntries(pages.map((p) => [p.id, p.label])), [pages]);
  const searching = query.trim() !== "";
  const results = useMemo(
    () => (searching ? searchSettings(settingsSearchIndex(settings, INDEXED_SHORTCUTS), query, { limit: SETTINGS_RESULT_LIMIT, pageLabels }) : []),
    [searching, query, settings, pageLabels],
  );
  const current = results.length > 0 ? Math.min(selected, results.length - 1) : -1;

  useEffect(() => cancelSettingsJump, []);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!isFindKey(e)) return;
      e.preventDefault();
      inputRef.current?.focus();
      inputRef.current?.select();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  useEffect(() => {
    if (current >= 0) listRef.current?.querySelector(`#${listId}-${current}`)?.scrollIntoView?.({ block: "nearest" });
  }, [current, listId]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (results.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setSelected((current + step + results.length) % results.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (current >= 0) jumpToSetting(results[current].entry);
    } else if (e.key === "Escape" && query !== "") {
      // The first Escape empties the field; the dialog closes only on the next.
      e.preventDefault();
      setQuery("");
    }
  };

  return (
    <div className="flex min-h-0 flex-col gap-2 sm:flex-1">
      <div className="relative">
        <Input
          ref={inputRef}
          size="sm"
          icon={<Search />}
          className={cn(query && "pr-7")}
          placeholder="Search settings"
          aria-label="Search settings"
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={searching}
          aria-controls={listId}
          aria-activedescendant={searching && current >= 0 ? listId + "-" + current : undefined}
          spellCheck={false}
          autoComplete="off"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
        />
        {query && (
          <IconButton
            size="sm"
            label="Clear search"
            icon={<X />}
            className="absolute top-1/2 right-0 -translate-y-1/2"
            onClick={() => {
              setQuery("");
              inputRef.current?.focus();
            }}
          />
        )}
      </div>
      {searching ? (
        <div ref={listRef} id={listId} role="listbox" aria-label="Matching settings" className="flex max-h-64 flex-col gap-0.5 overflow-y-auto sm:max-h-none sm:flex-1">
          {results.length === 0 && <p className="px-2 py-1.5 text-xs text-muted">No settings match</p>}
          {results.map(({ entry }, i) => (
            <div
              key={entry.id}
              id={listId + "-" + i}
              role="option"
              aria-selected={i === current}
              data-settings-result={entry.id}
              className={cn("cursor-pointer rounded-md px-2 py-1.5", i === current ? "bg-selected text-fg" : "text-muted")}
              onMouseMove={() => i !== current && setSelected(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => jumpToSetting(entry)}
            >
              <div className="truncate text-sm">{entry.label}</div>
              <div className="truncate text-2xs text-subtle">{subline(entry, settings, pageLabels)}</div>
            </div>
          ))}
        </div>
      ) : (
        children
      )}
    </div>
  );
}
