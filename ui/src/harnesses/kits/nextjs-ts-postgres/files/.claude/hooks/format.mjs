#!/usr/bin/env node
// PostToolUse hook: formats the edited file with the project's own Prettier when it is installed.
// Files outside the project, ignored by git, generated or migrations are left alone. Never blocks,
// gives up after 8 s, and always exits 0.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync } from "node:fs";
import path from "node:path";

const INPUT_LIMIT = 1_000_000;
const BUDGET_MS = 8_000;
const SKIPPED = /^(node_modules|\.next|out|dist|build|coverage|\.turbo|\.vercel|drizzle|prisma\/migrations|migrations|db\/migrations|src\/db\/migrations)\/|(^|\/)next-env\.d\.ts$|\.(generated|gen)\.[a-z]+$|(^|\/)generated\//;
const FORMATTED = /\.(ts|tsx|js|jsx|mjs|cjs|json|css|scss|md|mdx|yml|yaml|html)$/;

function readInput() {
  try {
    const raw = readFileSync(0);
    if (raw.length === 0 || raw.length > INPUT_LIMIT) return null;
    const value = JSON.parse(raw.toString("utf8"));
    return value && typeof value === "object" ? value : null;
  } catch {
    return null;
  }
}

const real = (p) => {
  try {
    return realpathSync(p);
  } catch {
    return path.resolve(p);
  }
};

async function main() {
  const input = readInput();
  const file = input?.tool_input?.file_path;
  if (typeof file !== "string" || !file) return;
  const root = real(process.env.CLAUDE_PROJECT_DIR || (typeof input.cwd === "string" ? input.cwd : process.cwd()));
  const abs = real(path.resolve(root, file));
  const rel = path.relative(root, abs).split(path.sep).join("/");
  if (!rel || rel.startsWith("..") || path.isAbsolute(rel) || SKIPPED.test(rel) || !FORMATTED.test(rel) || !existsSync(abs)) return;
  const ignored = spawnSync("git", ["-C", root, "check-ignore", "-q", "--", rel], { stdio: "ignore", timeout: 3000 });
  if (!ignored.error && ignored.status === 0) return;
  const prettier = path.join(root, "node_modules", "prettier", "bin", "prettier.cjs");
  if (!existsSync(prettier)) return;
  await new Promise((resolve) => {
    const child = spawn(process.execPath, [prettier, "--write", "--ignore-unknown", "--log-level", "silent", abs], { cwd: root, stdio: "ignore", detached: process.platform !== "win32" });
    const timer = setTimeout(() => {
      try {
        if (process.platform === "win32") child.kill();
        else process.kill(-child.pid, "SIGKILL");
      } catch {
        // Already gone.
      }
      resolve();
    }, BUDGET_MS);
    child.on("error", () => {
      clearTimeout(timer);
      resolve();
    });
    child.on("exit", () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

main()
  .catch(() => {})
  .finally(() => process.exit(0));
