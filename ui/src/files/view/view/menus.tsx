// The menus both file views share: a popup of entries, and the view options.
import type { ReactNode } from "react";
import { ContextPopup, MenuItem, MenuSeparator, type PopupPosition } from "../../../shell/view/workspace/ContextPopup";
import type { FileViewOptions, SortKey } from "../model/entries";

export type Entry =
  | { separator: true }
  | { caption: string }
  | { label: string; onSelect: () => void; hint?: string; danger?: boolean; disabled?: boolean; checked?: boolean; icon?: ReactNode };

export function Menu({ position, label, entries, onClose }: { position: PopupPosition; label: string; entries: (Entry | false | null | undefined)[]; onClose: () => void }) {
  const shown = entries.filter((e): e is Entry => !!e);
  return (
    <ContextPopup position={position} onClose={onClose} role="menu" aria-label={label} className="w-60">
      {shown.map((e, i) => {
        if ("separator" in e) return i > 0 && i < shown.length - 1 ? <MenuSeparator key={i} /> : null;
        if ("caption" in e)
          return (
            <div key={i} className="px-2 py-1 text-xs text-muted">
              {e.caption}
            </div>
          );
        return (
          <MenuItem
            key={i}
            label={e.label}
            hint={e.hint}
            danger={e.danger}
            disabled={e.disabled}
            checked={e.checked}
            icon={e.icon}
            onSelect={() => {
              onClose();
              e.onSelect();
            }}
          />
        );
      })}
    </ContextPopup>
  );
}

export function viewEntries(view: FileViewOptions, change: (p: Partial<FileViewOptions>) => void, detailsLabel: string): Entry[] {
  const sortBy = (key: SortKey, label: string): Entry => ({ label, checked: view.sort === key, onSelect: () => change({ sort: key }) });
  return [
    { caption: "Sort by" },
    sortBy("name", "Name"),
    sortBy("size", "Size"),
    sortBy("modified", "Modified"),
    { label: "Reverse order", checked: view.desc, onSelect: () => change({ desc: !view.desc }) },
    { separator: true },
    { label: "Show hidden files", hint: "Ctrl+H", checked: view.showHidden, onSelect: () => change({ showHidden: !view.showHidden }) },
    { label: detailsLabel, checked: view.details, onSelect: () => change({ details: !view.details }) },
  ];
}

export async function copyText(text: string, label: string): Promise<{ notice?: string; error?: string }> {
  try {
    await navigator.clipboard.writeText(text);
    return { notice: "Copied " + label };
  } catch (e) {
    return { error: "Could not copy: " + (e instanceof Error ? e.message : String(e)) };
  }
}
