// Light colouring of diff lines: comments, strings, numbers and keywords by the file's family.

export type TokenKind = "comment" | "string" | "number" | "keyword" | "plain";
export interface Token {
  text: string;
  kind: TokenKind;
}

type Family = "c" | "hash" | "sql";

const FAMILIES: Record<string, Family> = {};
for (const e of ["c", "h", "cc", "cpp", "hpp", "cxx", "js", "jsx", "mjs", "cjs", "ts", "tsx", "java", "kt", "go", "rs", "swift", "cs", "php", "scala", "dart", "css", "scss"]) FAMILIES[e] = "c";
for (const e of ["py", "rb", "sh", "bash", "zsh", "pl", "r", "yaml", "yml", "toml", "conf", "ini", "mk", "cmake"]) FAMILIES[e] = "hash";
for (const e of ["sql", "lua", "hs"]) FAMILIES[e] = "sql";

const COMMENT: Record<Family, string> = { c: "//.*$|/\\*.*?(?:\\*/|$)", hash: "#.*$", sql: "--.*$" };

const MARKUP = new Set(["md", "markdown", "html", "htm", "xml", "svg", "txt", "rst", "json"]);
export const COLOUR_LIMIT = 2000;

const KEYWORDS = new Set(
  ("if else for while do return function const let var class struct enum import export from def elif in not and or is " +
    "public private protected static void int char bool true false null nil None True False new delete try catch finally " +
    "throw async await fn pub use mod impl match type interface package func go defer select case switch break continue " +
    "SELECT FROM WHERE INSERT UPDATE DELETE INTO VALUES CREATE TABLE JOIN ON AND OR NOT NULL local then end").split(" "),
);

function familyOf(path: string): Family | null {
  const base = path.split("/").pop() ?? "";
  if (base === "Makefile" || base === "Dockerfile") return "hash";
  const ext = base.includes(".") ? base.split(".").pop()!.toLowerCase() : "";
  if (MARKUP.has(ext)) return null;
  return FAMILIES[ext] ?? null;
}

export function tokens(text: string, path: string): Token[] {
  const family = text.length > COLOUR_LIMIT ? null : familyOf(path);
  if (!family) return [{ text, kind: "plain" }];
  const re = new RegExp(`(${COMMENT[family]})|("(?:[^"\\\\]|\\\\.)*"?|'(?:[^'\\\\]|\\\\.)*'?|\`[^\`]*\`?)|(\\b\\d[\\w.]*)|([A-Za-z_]\\w*)`, "g");
  const out: Token[] = [];
  let last = 0;
  for (const m of text.matchAll(re)) {
    const at = m.index ?? 0;
    if (at > last) out.push({ text: text.slice(last, at), kind: "plain" });
    const kind: TokenKind = m[1] ? "comment" : m[2] ? "string" : m[3] ? "number" : KEYWORDS.has(m[4] ?? "") ? "keyword" : "plain";
    out.push({ text: m[0], kind });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), kind: "plain" });
  return out;
}
