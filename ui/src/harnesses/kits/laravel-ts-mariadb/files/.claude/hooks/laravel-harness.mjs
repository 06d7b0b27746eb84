#!/usr/bin/env node
// Claude Code hooks of the Laravel harness.
//   guard   (PreToolUse on Edit, Write, MultiEdit): asks before an edit of a committed migration.
//   format  (PostToolUse on the same tools): formats the edited file with local tools only, gives
//           up within 20 s, and always exits 0.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync } from "node:fs";
import path from "node:path";

const INPUT_LIMIT = 1_000_000;
const FORMAT_BUDGET_MS = 20_000;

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

function projectRoot(input) {
  const dir = process.env.CLAUDE_PROJECT_DIR || (typeof input.cwd === "string" ? input.cwd : process.cwd());
  try {
    return realpathSync(dir);
  } catch {
    return path.resolve(dir);
  }
}

// The edited file relative to the project, or null when it lies outside.
function relativeTarget(input, root) {
  const file = input.tool_input && typeof input.tool_input.file_path === "string" ? input.tool_input.file_path : "";
  if (!file) return null;
  let abs = path.resolve(root, file);
  try {
    abs = realpathSync(abs);
  } catch {
    // A file that does not exist yet keeps its written path.
  }
  const rel = path.relative(root, abs);
  if (!rel || rel.startsWith("..") || path.isAbsolute(rel)) return null;
  return rel.split(path.sep).join("/");
}

function guard(input) {
  const root = projectRoot(input);
  const rel = relativeTarget(input, root);
  if (!rel || !/^database\/migrations\/[^/]+\.php$/.test(rel)) return;
  const git = spawnSync("git", ["-C", root, "cat-file", "-e", `HEAD:${rel}`], { stdio: "ignore", timeout: 5000 });
  if (git.error || git.status !== 0) return;
  const reason = `${rel} is already committed: editing it will not re-run on databases that applied it. Add a new migration instead unless you are sure.`;
  process.stdout.write(JSON.stringify({ hookSpecificOutput: { hookEventName: "PreToolUse", permissionDecision: "ask", permissionDecisionReason: reason } }) + "\n");
}

function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

function hasBladeFormatter(root) {
  const pkg = readJson(path.join(root, "package.json")) || {};
  const deps = { ...(pkg.dependencies || {}), ...(pkg.devDependencies || {}) };
  return "prettier-plugin-blade" in deps && existsSync(path.join(root, "node_modules", "prettier-plugin-blade"));
}

function localBin(root, name) {
  const bin = path.join(root, "node_modules", ".bin", name);
  return existsSync(bin) ? bin : null;
}

// The local command that formats this file, or null.
function formatterFor(root, rel) {
  const abs = path.join(root, rel);
  if (/^(vendor|node_modules|public\/build|storage|bootstrap\/cache)\//.test(rel)) return null;
  if (rel.endsWith(".blade.php")) {
    const prettier = localBin(root, "prettier");
    return prettier && hasBladeFormatter(root) ? [prettier, ["--write", abs]] : null;
  }
  if (rel.endsWith(".php")) {
    const pint = path.join(root, "vendor", "bin", "pint");
    return existsSync(pint) ? [process.env.PHP_BINARY || "php", [pint, abs]] : null;
  }
  if (/\.(ts|tsx|vue|js|jsx|mjs|cjs|css)$/.test(rel)) {
    const prettier = localBin(root, "prettier");
    if (prettier) return [prettier, ["--write", "--ignore-unknown", abs]];
    const biome = localBin(root, "biome");
    if (biome) return [biome, ["format", "--write", abs]];
  }
  return null;
}

function format(input) {
  const root = projectRoot(input);
  const rel = relativeTarget(input, root);
  if (!rel) return Promise.resolve();
  const tool = formatterFor(root, rel);
  if (!tool) return Promise.resolve();
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(tool[0], tool[1], { cwd: root, stdio: "ignore", detached: process.platform !== "win32" });
    } catch {
      resolve();
      return;
    }
    const timer = setTimeout(() => {
      try {
        if (process.platform === "win32") child.kill();
        else process.kill(-child.pid, "SIGKILL");
      } catch {
        // Already gone.
      }
      resolve();
    }, FORMAT_BUDGET_MS);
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

async function main() {
  const input = readInput();
  if (!input) return;
  if (process.argv[2] === "guard") guard(input);
  else if (process.argv[2] === "format") await format(input);
}

main()
  .catch(() => {})
  .finally(() => process.exit(0));
