import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { normalizeShell, tokenizeShell, type ShellTokens } from "./shellTokens";

// A segment written compactly: its word texts, its redirections (fd, op, target) and its operator.
function compact(t: ShellTokens): CompactSegment[] {
  return t.segments.map((s) => ({
    words: s.words.map((w) => w.text),
    redirects: s.redirects.map((r) => [r.fd ?? "", r.op, r.target ?? null]),
    next: s.next,
  }));
}

interface CompactSegment {
  words: string[];
  redirects: (string | null)[][];
  next: string;
}
type Row = [string, CompactSegment[], string[], string];
const seg = (words: string[], next = "", redirects: (string | null)[][] = []): CompactSegment => ({ words, redirects, next });

// The cases without issues are also run through bash and dash, below.
const TOKENIZER_CASES: Row[] = [
  ["ls -la", [seg(["ls", "-la"])], [], "ls -la"],
  ["echo \"a$(b)\"", [seg(["echo", "a$(b)"])], ["command substitution"], "echo a$(b)"],
  ["ls 2>/dev/null", [seg(["ls"], "", [["2", ">", "/dev/null"]])], [], "ls 2>/dev/null"],
  ["cat <<EOF", [seg(["cat"], "", [["", "<<", "EOF"]])], ["a here-document"], "cat <<EOF"],
  ["cat <<-EOF", [seg(["cat"], "", [["", "<<-", "EOF"]])], ["a here-document"], "cat <<-EOF"],
  ["cat <<", [seg(["cat"], "", [["", "<<", null]])], ["a here-document"], "cat <<"],
  ["grep x <<< hi", [seg(["grep", "x"], "", [["", "<<<", "hi"]])], ["a here-string"], "grep x <<<hi"],
  ["a\rb", [seg(["a", "b"])], ["a carriage return"], "a b"],
  ["a\x01b\x7f", [seg(["a", "b"])], ["control characters"], "a b"],
  ["echo a\\", [seg(["echo", "a\\"])], ["a backslash escape"], "echo a\\"],
  ["echo a\\;b", [seg(["echo", "a;b"])], ["a backslash escape"], "echo a;b"],
  ["echo a\\qb \\\\", [seg(["echo", "aqb", "\\"])], [], "echo aqb \\"],
  ["ec\\\nho hi", [seg(["echo", "hi"])], ["a line continuation"], "echo hi"],
  ['echo "a\\$b"', [seg(["echo", "a$b"])], ["a backslash escape"], "echo a$b"],
  ['echo "a\\qb" "c\\\\d"', [seg(["echo", "a\\qb", "c\\d"])], [], "echo a\\qb c\\d"],
  ["echo 'it''s' \"x y\"", [seg(["echo", "its", "x y"])], [], "echo its x y"],
  ["echo $(a $(b)) z", [seg(["echo", "$(a $(b))", "z"])], ["command substitution"], "echo $(a $(b)) z"],
  ["echo $((1+2)) ${x:-a b}", [seg(["echo", "$((1+2))", "${x:-a b}"])], ["arithmetic expansion", "variable expansion"], "echo $((1+2)) ${x:-a b}"],
  ["echo $HOME$? `id`", [seg(["echo", "$HOME$?", "`id`"])], ["variable expansion", "command substitution"], "echo $HOME$? `id`"],
  ["echo x > $NULL", [seg(["echo", "x"], "", [["", ">", "$NULL"]])], [], "echo x >$NULL"],
  ["echo $null", [seg(["echo", "$null"])], ["variable expansion"], "echo $null"],
  ["ls &>> out", [seg(["ls"], "", [["", "&>>", "out"]])], [], "ls &>>out"],
  ["ls &>out 2>&1", [seg(["ls"], "", [["", "&>", "out"], ["2", ">&", "1"]])], [], "ls &>out 2>&1"],
  ["echo 2>x '2'>y a2>z", [seg(["echo", "2", "a2"], "", [["2", ">", "x"], ["", ">", "y"], ["", ">", "z"]])], [], "echo 2 a2 2>x >y >z"],
  ["cat <(ls)", [seg(["cat"], "", [["", "<", "(ls)"]])], ["process substitution", "a subshell or grouping"], "cat <(ls)"],
  ["(cd x; ls) {a,b}", [seg(["(cd", "x"], ";"), seg(["ls)", "{a,b}"])], ["a subshell or grouping", "braces (grouping, expansion or a script block)"], "(cd x ; ls) {a,b}"],
  ["echo hi!", [seg(["echo", "hi!"])], ["history expansion (!)"], "echo hi!"],
  ["a;;b", [seg(["a"], ";;"), seg(["b"])], ["an unexpected ;;"], "a ;; b"],
  ["a & b", [seg(["a"], "&"), seg(["b"])], ["a background job (&)"], "a & b"],
  ["sleep 1 &", [seg(["sleep", "1"], "&")], ["a background job (&)"], "sleep 1 &"],
  ["a && b || c |& d | e ; f\ng", [seg(["a"], "&&"), seg(["b"], "||"), seg(["c"], "|&"), seg(["d"], "|"), seg(["e"], ";"), seg(["f"], "\n"), seg(["g"])], [], "a && b || c |& d | e ; f ; g"],
  ["a ;; ; ;\n", [seg(["a"], ";;")], ["an unexpected ;;"], "a"],
  ["echo 'abc", [seg(["echo", "abc"])], ["an unterminated quote"], "echo abc"],
  ['echo "abc', [seg(["echo", "abc"])], ["an unterminated quote"], "echo abc"],
  ["ls >", [seg(["ls"], "", [["", ">", null]])], ["an incomplete redirection"], "ls >"],
  [">", [seg([], "", [["", ">", null]])], ["an incomplete redirection"], ">"],
  ["a > ; b >x", [seg(["a"], ";", [["", ">", null]]), seg(["b"], "", [["", ">", "x"]])], ["an incomplete redirection"], "a > ; b >x"],
  ["x=1 ls *.txt a?[b] '*'", [seg(["x=1", "ls", "*.txt", "a?[b]", "*"])], [], "x=1 ls *.txt a?[b] *"],
  ["cmd <>f >|g", [seg(["cmd"], "", [["", "<>", "f"], ["", ">|", "g"]])], [], "cmd <>f >|g"],
  ["a & $x", [seg(["a"], "&"), seg(["$x"])], ["variable expansion", "a background job (&)"], "a & $x"],
  ["echo '' \"\" a''b a'b'\"c\"", [seg(["echo", "", "", "ab", "abc"])], [], "echo   ab abc"],
  ["printf %s\\n a\\-b", [seg(["printf", "%sn", "a-b"])], [], "printf %sn a-b"],
  ["", [], [], ""],
];

describe("tokenizeShell", () => {
  it.each(TOKENIZER_CASES)("%j", (input, segments, issues, normal) => {
    const t = tokenizeShell(input);
    expect(compact(t)).toEqual(segments);
    expect(t.issues).toEqual(issues);
    expect(normalizeShell(input)).toBe(normal);
  });

  it("keeps the raw form, the quoted mark and the glob mark of each word", () => {
    const words = tokenizeShell(`a 'b' c\\d "e*" f* g"h"`).segments[0].words;
    expect(words.map((w) => [w.text, w.raw, w.quoted, w.glob])).toEqual([
      ["a", "a", false, false],
      ["b", "'b'", true, false],
      ["cd", "c\\d", true, false],
      ["e*", '"e*"', true, false],
      ["f*", "f*", false, true],
      ["gh", 'g"h"', true, false],
    ]);
  });

  it("never throws on odd input", () => {
    for (const s of ["\\", "'", '"\\', "$(", "${", "`", "$((", "<<<", "&", ";;", "2>", "\0", "$", "\"$(\"", "a\\\n"]) {
      expect(() => tokenizeShell(s)).not.toThrow();
      expect(() => normalizeShell(s)).not.toThrow();
    }
  });
});

// The word texts against what real shells hand a program: each issue-free case's words, as
// written, given to printf(1) by bash and by dash with globbing off.
describe("words as bash and dash see them", () => {
  // No input: bash given -c with a socket for its input takes itself for an ssh login and reads ~/.bashrc.
  const argsFrom = (shell: string, script: string) =>
    execFileSync(shell, ["-c", `set -f\n${script}`], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).split("\0").slice(0, -1);

  const cases = TOKENIZER_CASES.filter(([input, , issues]) => issues.length === 0 && !/[~#]|\$null/i.test(input) && input.trim() !== "");
  it.each(["bash", "dash"])("%s", (shell) => {
    expect(cases.length).toBeGreaterThan(8);
    for (const [input] of cases) {
      for (const seg of tokenizeShell(input).segments) {
        const printed = argsFrom(shell, `/usr/bin/printf '%s\\0' ${seg.words.map((w) => w.raw).join(" ")}`);
        expect(printed, `${shell}: ${input}`).toEqual(seg.words.map((w) => w.text));
      }
    }
  });
});
