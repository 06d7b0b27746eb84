// The sync engine's module: identities and the space session, the record merge and its state.
export * from "./spaceSession";
export * from "./syncEngine";
