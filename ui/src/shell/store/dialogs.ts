// One dialog queue for the whole page: a question is a promise, one dialog is shown at a time
// and the others wait in the order they were asked.
import { create } from "zustand";

export type DialogType = "info" | "warning" | "danger" | "error" | "success";
export type DialogMode = "alert" | "confirm" | "prompt" | "choice";
export type ChoiceVariant = "primary" | "secondary" | "danger" | "ghost";

export interface DialogChoice {
  value: string;
  label: string;
  variant?: ChoiceVariant;
}

export interface DialogOptions {
  title?: string;
  message?: string;
  type?: DialogType;
  mode?: DialogMode;
  confirmText?: string;
  cancelText?: string;
  isDestructive?: boolean;
  items?: string[];
  defaultValue?: string;
  placeholder?: string;
  inputLabel?: string;
  choices?: DialogChoice[];
  rememberLabel?: string;
  rememberHint?: string;
}

export interface DialogRecord extends DialogOptions {
  id: string;
  resolve: (result: unknown) => void;
  title: string;
  message: string;
  type: DialogType;
  mode: DialogMode;
}

export interface ChoiceResult {
  value: string;
  remember: boolean;
}

interface DialogStore {
  currentDialog: DialogRecord | null;
  dialogQueue: DialogRecord[];
  openDialog: (options: DialogOptions) => Promise<unknown>;
  resolveDialog: (result: unknown) => void;
  closeDialog: () => void;
}

const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

function dialogId(): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return "dlg-" + Date.now() + "-" + tail;
}

export const useDialogStore = create<DialogStore>((set, get) => ({
  currentDialog: null,
  dialogQueue: [],
  openDialog: (options) =>
    new Promise((resolve) => {
      const record: DialogRecord = {
        title: "",
        message: "",
        type: "info",
        mode: "alert",
        ...options,
        id: dialogId(),
        resolve,
      } as DialogRecord;
      const { currentDialog, dialogQueue } = get();
      if (currentDialog) set({ dialogQueue: [...dialogQueue, record] });
      else set({ currentDialog: record });
    }),
  resolveDialog: (result) => {
    const { currentDialog, dialogQueue } = get();
    if (!currentDialog) return;
    const [next, ...rest] = dialogQueue;
    set({ currentDialog: next ?? null, dialogQueue: rest });
    currentDialog.resolve(result);
  },
  closeDialog: () => get().resolveDialog(null),
}));

type Arg = DialogOptions | string;
const asOptions = (arg: Arg): DialogOptions => (typeof arg === "string" ? { message: arg } : arg ?? {});
const or = <T>(value: T | undefined | null | "", fallback: T): T =>
  value === undefined || value === null || value === "" ? fallback : value;

export const dialogs = {
  alert(arg: Arg): Promise<void> {
    const o = asOptions(arg);
    return useDialogStore
      .getState()
      .openDialog({
        ...o,
        title: or(o.title, "Notice"),
        message: or(o.message, ""),
        type: or(o.type, "info"),
        mode: "alert",
        confirmText: or(o.confirmText, "OK"),
      })
      .then(() => undefined);
  },
  confirm(arg: Arg): Promise<boolean> {
    const o = asOptions(arg);
    const destructive = o.isDestructive ?? false;
    return useDialogStore
      .getState()
      .openDialog({
        ...o,
        title: or(o.title, "Confirm Action"),
        message: or(o.message, ""),
        type: destructive ? "danger" : or(o.type, "warning"),
        mode: "confirm",
        confirmText: or(o.confirmText, destructive ? "Delete" : "Confirm"),
        cancelText: or(o.cancelText, "Cancel"),
        isDestructive: destructive,
      })
      .then((r) => r === true);
  },
  prompt(arg: Arg): Promise<string | null> {
    const o = asOptions(arg);
    return useDialogStore
      .getState()
      .openDialog({
        ...o,
        title: or(o.title, "Input Required"),
        message: or(o.message, ""),
        type: or(o.type, "info"),
        mode: "prompt",
        defaultValue: or(o.defaultValue, ""),
        placeholder: or(o.placeholder, ""),
        confirmText: or(o.confirmText, "Submit"),
        cancelText: or(o.cancelText, "Cancel"),
      })
      .then((r) => (typeof r === "string" ? r : null));
  },
  choose(o: DialogOptions): Promise<ChoiceResult | null> {
    return useDialogStore
      .getState()
      .openDialog({
        ...o,
        title: or(o.title, ""),
        message: or(o.message, ""),
        type: or(o.type, "info"),
        mode: "choice",
        choices: o.choices ?? [],
        cancelText: or(o.cancelText, "Cancel"),
      })
      .then((r) => (r && typeof r === "object" ? (r as ChoiceResult) : null));
  },
};

// Stray alerts use the same dialog and no longer block the page.
export function replaceWindowAlert(): void {
  if (typeof window === "undefined") return;
  window.alert = (value?: unknown) => {
    void dialogs.alert({
      title: "Quenvel Alert",
      message: value === undefined || value === null ? "" : String(value),
      type: "info",
    });
  };
}
