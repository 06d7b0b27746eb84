// The shape of the terminal store: one slice per family of lists and actions, composed in
// ../store.ts. Each slice file builds its part with access to the whole store.
import type { StateCreator } from "zustand";
import type { SessionsSlice } from "./sessions";
import type { HostsSlice } from "./hosts";
import type { WorkspacesSlice } from "./workspaces";
import type { SettingsSlice } from "./settings";
import type { SnippetsSlice } from "./snippets";
import type { FlagsSlice } from "./flags";
import type { LayoutSlice } from "./layoutSlice";

export interface TerminalStoreState
  extends SessionsSlice,
    HostsSlice,
    WorkspacesSlice,
    SettingsSlice,
    SnippetsSlice,
    FlagsSlice,
    LayoutSlice {}

export type Slice<T> = StateCreator<TerminalStoreState, [], [], T>;
export type StoreSet = Parameters<Slice<unknown>>[0];
export type StoreGet = Parameters<Slice<unknown>>[1];
export type StoreSubscribe = Parameters<Slice<unknown>>[2]["subscribe"];

export interface StoreAccess {
  get: StoreGet;
  set: StoreSet;
}
