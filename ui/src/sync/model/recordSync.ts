// The sync engine's module: identities and the space session, the record merge and its state,
// and pairing a new principal into a space.
export * from "./spaceSession";
export * from "./syncEngine";
export * from "./pairing";
