import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The core embeds every file; inline data would need policy hashes of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    setupFiles: ["vitest.setup.ts"],
    // The suites share a loaded machine: a test waits for its state, never against the clock.
    testTimeout: 30_000,
    // A DOM costs a file about a second to set up: the views' tests get one, the models' and
    // stores' run without it unless they say `// @vitest-environment jsdom` at the top.
    projects: [
      { extends: true, test: { name: "views", include: ["src/**/*.test.tsx"], environment: "jsdom" } },
      { extends: true, test: { name: "logic", include: ["src/**/*.test.ts"], environment: "node" } },
    ],
  },
});
