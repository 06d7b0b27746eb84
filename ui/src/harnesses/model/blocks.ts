// Marked blocks: the harness's lines inside a user's file, between a start and an end marker.
import { inEndingsOf, normalise } from "./text";

export const blockStart = (id: string, version: string) => `<!-- quenvel-harness:${id}:start v${version} -->`;
export const blockEnd = (id: string) => `<!-- quenvel-harness:${id}:end -->`;

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function blockPattern(id: string): RegExp {
  const i = escape(id);
  return new RegExp(`<!-- quenvel-harness:${i}:start(?: v([^\\s>]+))? -->[ \\t]*\\n([\\s\\S]*?)\\n?[ \\t]*<!-- quenvel-harness:${i}:end -->`, "g");
}

export interface FoundBlock {
  version: string | null;
  content: string;
}

export function findBlock(text: string | null, id: string): FoundBlock | null {
  if (text === null) return null;
  const m = blockPattern(id).exec(normalise(text));
  return m ? { version: m[1] ?? null, content: m[2] } : null;
}

const tidy = (s: string) => s.replace(/^\n+/, "").replace(/\s+$/, "");

// What a "managed-block" harness file puts inside its block.
export function blockContentOf(template: string, id: string): string {
  const found = findBlock(template, id);
  return tidy(found ? found.content : normalise(template));
}

const isImportLine = (line: string) => /^@\S+$/.test(line.trim());

// Import lines the file already has outside the block are not repeated inside it.
export function withoutKnownImports(content: string, current: string | null, id: string): { content: string; leftOut: boolean } {
  if (current === null) return { content, leftOut: false };
  const outside = normalise(removeBlock(current, id));
  const known = new Set(outside.split("\n").filter(isImportLine).map((l) => l.trim()));
  const lines = content.split("\n");
  const kept = lines.filter((l) => !(isImportLine(l) && known.has(l.trim())));
  if (kept.length === lines.length) return { content, leftOut: false };
  return { content: tidy(kept.join("\n")), leftOut: true };
}

export function insertBlock(text: string | null, id: string, version: string, content: string): string {
  const existing = normalise(text ?? "");
  const block = `${blockStart(id, version)}\n${content}\n${blockEnd(id)}`;
  const matches = [...existing.matchAll(blockPattern(id))];
  let result: string;
  if (matches.length) {
    result = "";
    let pos = 0;
    matches.forEach((m, i) => {
      const start = m.index;
      let end = start + m[0].length;
      result += existing.slice(pos, start);
      if (i === 0) result += block;
      else if (existing[end] === "\n") end++;
      pos = end;
    });
    result += existing.slice(pos);
  } else if (existing.trim() !== "") {
    result = existing + (existing.endsWith("\n") ? "" : "\n") + "\n" + block + "\n";
  } else {
    result = block + "\n";
  }
  return inEndingsOf(result, text);
}

export function removeBlock(text: string, id: string): string {
  const s = normalise(text);
  const matches = [...s.matchAll(blockPattern(id))];
  if (!matches.length) return text;
  let out = "";
  let pos = 0;
  for (const m of matches) {
    out += s.slice(pos, m.index);
    let end = m.index + m[0].length;
    if (s[end] === "\n") end++;
    if (out.endsWith("\n\n")) out = out.slice(0, -1);
    pos = end;
  }
  out += s.slice(pos);
  if (s.slice(0, matches[0].index).trim() === "") out = out.replace(/^\n+/, "");
  return inEndingsOf(out, text);
}
