// One focusable list box of file rows: keys, type-ahead, clicks, menus, drops and columns.
import { useEffect, useRef, type DragEvent, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { ArrowDown, ArrowUp, FileCode, FileCog, FileImage, File as FileIcon, Folder } from "lucide-react";
import { Badge, cn } from "../../../kit/ui";
import { detailsLine, formatSize, formatTime, iconOf, type FileEntry, type FileViewOptions, type SortKey } from "../model/entries";
import { MARK_BADGES, type Mark } from "../model/marks";
import { click, move, selectAll, space, typeAhead, type ListSelection, type Move, type TypeAhead } from "../model/selection";

const ICONS = { folder: Folder, code: FileCode, config: FileCog, image: FileImage, file: FileIcon };

const MOVES: Record<string, Move> = { ArrowDown: "down", ArrowUp: "up", PageDown: "pageDown", PageUp: "pageUp", Home: "home", End: "end" };

export interface FileListProps {
  idPrefix: string;
  label: string;
  rows: FileEntry[];
  selection: ListSelection;
  onSelection: (s: ListSelection) => void;
  onOpen: (row: FileEntry) => void;
  onContextMenu: (row: FileEntry | null, at: { x: number; y: number }) => void;
  keyAction?: (e: KeyboardEvent, focused: FileEntry | null) => boolean;
  view: FileViewOptions;
  columns?: boolean;
  onSort?: (key: SortKey) => void;
  marks?: Map<string, Mark>;
  dropTarget?: string | null;
  onRowDragStart?: (row: FileEntry, e: DragEvent) => void;
  onRowDragOver?: (row: FileEntry, e: DragEvent) => void;
  onRowDrop?: (row: FileEntry, e: DragEvent) => void;
  empty: ReactNode;
  header?: ReactNode;
  onFocus?: () => void;
  listRef?: RefObject<HTMLDivElement | null>;
}

function MarkBadge({ mark }: { mark: Mark | undefined }) {
  if (!mark) return null;
  const b = MARK_BADGES[mark];
  return (
    <span title={b.title} className={cn("shrink-0", mark === "same" && "opacity-60")}>
      <Badge tone={b.tone}>{b.label}</Badge>
    </span>
  );
}

export function FileList(p: FileListProps) {
  const own = useRef<HTMLDivElement>(null);
  const ref = p.listRef ?? own;
  const typed = useRef<TypeAhead | null>(null);
  const paths = p.rows.map((r) => r.path);
  const focusIndex = p.selection.focus ? paths.indexOf(p.selection.focus) : -1;
  const focused = focusIndex >= 0 ? p.rows[focusIndex] : null;

  useEffect(() => {
    if (focusIndex >= 0) document.getElementById(`${p.idPrefix}-${focusIndex}`)?.scrollIntoView({ block: "nearest" });
  }, [focusIndex, p.idPrefix]);

  const menuBeside = (index: number) => {
    const el = index >= 0 ? document.getElementById(`${p.idPrefix}-${index}`) : ref.current;
    const r = el?.getBoundingClientRect();
    if (!r) return { x: 0, y: 0 };
    return index >= 0 ? { x: r.left + 24, y: r.bottom - 4 } : { x: r.left, y: r.top };
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (p.keyAction?.(e, focused)) {
      e.preventDefault();
      return;
    }
    const ctrl = e.ctrlKey || e.metaKey;
    const how = MOVES[e.key];
    let handled = true;
    if (how) p.onSelection(move(p.selection, paths, how, { ctrl, shift: e.shiftKey }));
    else if (e.key === "Enter" && focused) p.onOpen(focused);
    else if (e.key === " ") p.onSelection(space(p.selection, paths));
    else if (e.key === "Escape" && p.selection.selected.size) {
      p.onSelection({ ...p.selection, selected: new Set(), anchor: null });
      e.stopPropagation();
    } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) p.onContextMenu(focused, menuBeside(focusIndex));
    else if (ctrl && e.key.toLowerCase() === "a") p.onSelection(selectAll(p.selection, paths));
    else if (e.key.length === 1 && !ctrl && !e.altKey) {
      const r = typeAhead(typed.current, e.key, performance.now(), p.rows, p.selection.focus);
      typed.current = r.state;
      if (r.found) p.onSelection({ selected: new Set([r.found]), anchor: r.found, focus: r.found });
    } else handled = false;
    if (handled) e.preventDefault();
  };

  const sortButton = (key: SortKey, text: string, className?: string) => (
    <button type="button" className={cn("flex items-center gap-1 text-left hover:text-fg", className)} aria-label={"Sort by " + key} onClick={() => p.onSort?.(key)}>
      {text}
      {p.view.sort === key && (p.view.desc ? <ArrowDown className="size-3" /> : <ArrowUp className="size-3" />)}
    </button>
  );
  const columns = p.columns && (
    <div className="sticky top-0 z-10 flex gap-2 border-b border-line bg-surface px-2 py-1 text-xs text-muted" role="presentation">
      {sortButton("name", "Name", "min-w-0 flex-1")}
      {p.marks && <span className="w-16">Compare</span>}
      {sortButton("size", "Size", "w-20 justify-end")}
      {sortButton("modified", "Modified", "w-32")}
      {p.view.details && <span className="hidden w-24 @2xl:block">Permissions</span>}
      {p.view.details && <span className="hidden w-20 @2xl:block">Owner</span>}
    </div>
  );

  return (
    <div className="@container relative flex min-h-0 flex-1 flex-col">
      {p.header}
      {columns}
      <div
        ref={ref}
        role="listbox"
        aria-multiselectable="true"
        aria-label={p.label}
        aria-activedescendant={focusIndex >= 0 ? `${p.idPrefix}-${focusIndex}` : undefined}
        tabIndex={0}
        className="min-h-0 flex-1 overflow-auto outline-none focus-visible:ring-2 focus-visible:ring-ring"
        onKeyDown={onKeyDown}
        onFocus={(e) => e.target === e.currentTarget && p.onFocus?.()}
        onMouseDown={(e) => {
          // A press on the empty area, not on the scroll bar, clears the selection.
          if (e.button !== 0 || e.target !== e.currentTarget) return;
          if (e.nativeEvent.offsetX > e.currentTarget.clientWidth) return;
          p.onSelection({ selected: new Set(), anchor: null, focus: null });
        }}
        onContextMenu={(e) => {
          if (e.target !== e.currentTarget) return;
          e.preventDefault();
          p.onContextMenu(null, { x: e.clientX, y: e.clientY });
        }}
      >
        {p.rows.length === 0
          ? p.empty
          : p.rows.map((row, i) => {
              const Icon = ICONS[iconOf(row)];
              const selected = p.selection.selected.has(row.path);
              const details = p.view.details ? detailsLine(row) : "";
              const folderDrop = row.isDirectory
                ? {
                    onDragOver: p.onRowDragOver && ((e: DragEvent) => p.onRowDragOver?.(row, e)),
                    onDrop: p.onRowDrop && ((e: DragEvent) => p.onRowDrop?.(row, e)),
                  }
                : {};
              return (
                <div
                  key={row.path}
                  id={`${p.idPrefix}-${i}`}
                  role="option"
                  aria-label={row.name}
                  aria-selected={selected}
                  title={row.path}
                  data-path={row.path}
                  draggable={!!p.onRowDragStart}
                  onDragStart={p.onRowDragStart && ((e) => p.onRowDragStart?.(row, e))}
                  {...folderDrop}
                  className={cn(
                    "flex cursor-default select-none items-center gap-2 px-2 py-1 text-sm",
                    selected ? "bg-selected" : "hover:bg-hover",
                    focusIndex === i && "outline outline-1 -outline-offset-1 outline-ring/60",
                    p.dropTarget === row.path && "bg-accent/30 outline outline-2 -outline-offset-2 outline-accent",
                  )}
                  onMouseDown={(e) => {
                    if (e.button !== 0) return;
                    e.preventDefault();
                    ref.current?.focus();
                    p.onSelection(click(p.selection, paths, row.path, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
                  }}
                  onDoubleClick={(e) => {
                    if (!e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) p.onOpen(row);
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    if (!selected) p.onSelection({ selected: new Set([row.path]), anchor: row.path, focus: row.path });
                    p.onContextMenu(row, { x: e.clientX, y: e.clientY });
                  }}
                >
                  <Icon className={cn("size-4 shrink-0", row.isDirectory ? "text-accent" : "text-muted")} aria-hidden="true" />
                  {p.columns ? (
                    <>
                      <span className="min-w-0 flex-1 truncate">{row.name}</span>
                      {p.marks && (
                        <span className="w-16">
                          <MarkBadge mark={p.marks.get(row.name)} />
                        </span>
                      )}
                      <span className="w-20 text-right tabular-nums text-muted">{row.isDirectory ? "" : formatSize(row.size)}</span>
                      <span className="w-32 tabular-nums text-muted">{formatTime(row)}</span>
                      {p.view.details && <span className="hidden w-24 font-mono text-xs text-muted @2xl:block">{row.permissions}</span>}
                      {p.view.details && <span className="hidden w-20 truncate text-muted @2xl:block">{row.owner}</span>}
                    </>
                  ) : (
                    <span className="min-w-0 flex-1">
                      <span className="flex items-center gap-2">
                        <span className="min-w-0 flex-1 truncate">{row.name}</span>
                        <MarkBadge mark={p.marks?.get(row.name)} />
                        {!row.isDirectory && <span className="shrink-0 tabular-nums text-xs text-muted">{formatSize(row.size)}</span>}
                      </span>
                      {details && <span className="block truncate text-xs text-muted">{details}</span>}
                    </span>
                  )}
                </div>
              );
            })}
      </div>
    </div>
  );
}
