// The shape of the terminal store: one slice per family of lists and actions, each in the store
// folder of its subsystem, composed in index.ts. Each slice builds its part with access to the
// whole store.
import type { StateCreator } from "zustand";
import type { SessionsSlice } from "./sessions";
import type { BackgroundSlice } from "./backgroundSlice";
import type { TrackingSlice } from "./trackingSlice";
import type { HostsSlice } from "../../hosts/store/hostsSlice";
import type { WorkspacesSlice } from "../../shell/store/workspacesSlice";
import type { SettingsSlice } from "../../shell/store/settingsSlice";
import type { SnippetsSlice } from "../../tools/store/snippetsSlice";
import type { FlagsSlice } from "../../shell/store/flagsSlice";
import type { LayoutSlice } from "../../shell/store/layoutSlice";

export interface TerminalStoreState
  extends SessionsSlice,
    BackgroundSlice,
    TrackingSlice,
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
