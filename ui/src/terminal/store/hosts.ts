// The saved hosts of the store.
import type { SavedHost } from "../../hosts/normalise";
import type { Slice } from "./types";

export interface HostsSlice {
  savedHosts: SavedHost[];
}

export const createHostsSlice: Slice<HostsSlice> = () => ({
  savedHosts: [],
});
