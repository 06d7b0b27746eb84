// The add-on's package names a CommonJS entry it does not ship; its ES module is imported by path.
declare module "@xterm/addon-ligatures/lib/addon-ligatures.mjs" {
  export * from "@xterm/addon-ligatures";
}
