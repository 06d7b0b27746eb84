import { beforeEach, describe, expect, it, vi } from "vitest";

// The core's save commands over a folder held in memory: begin refuses an existing name
// unless told to overwrite.
const onDisk = new Set<string>();
const calls: string[] = [];
// While set, a write stays on its way until it settles.
let held: Promise<void> | null = null;
vi.mock("../../../bridge/bridge", () => ({
  isDesktop: () => true,
  listenEvent: async () => () => {},
  invokeRaw: async (cmd: string, bytes: Uint8Array, o: { headers: Record<string, string> }) => {
    calls.push(`${cmd} ${o.headers["x-save-id"]} ${bytes.length}`);
    await held;
  },
  invokeCommand: async (cmd: string, a: { dir: string; name: string; overwrite: boolean; id: string; keep: boolean }) => {
    if (cmd !== "term_save_begin") return void calls.push(`${cmd} ${a.id} ${a.keep}`);
    const path = a.dir + "/" + a.name;
    if (onDisk.has(path) && !a.overwrite) throw "EEXIST: " + path + " already exists";
    onDisk.add(path);
    calls.push(`begin ${a.name}${a.overwrite ? " overwrite" : ""}`);
    return { id: "save-" + calls.length, path, name: a.name };
  },
}));

const { openSaveSink } = await import("./saveSink");
const { useDialogStore } = await import("../../../shell/store/dialogs");

function answerWith(value: string | null) {
  return useDialogStore.subscribe((s) => {
    const d = s.currentDialog;
    if (!d) return;
    expect([d.title, d.message]).toEqual(["File already exists", "a.txt is already in /d. Replace it with the file from the server?"]);
    s.resolveDialog(value === null ? null : { value, remember: false });
  });
}

describe("opening a save for a received file", () => {
  beforeEach(() => {
    onDisk.clear();
    calls.length = 0;
  });

  it("creates a free name without asking, joins the pieces of one turn into one write, and closes", async () => {
    const sink = (await openSaveSink("s", "/d", "dir/a.txt"))!;
    void sink.write(new Uint8Array(3));
    void sink.write(new Uint8Array(5));
    await sink.close(1700000000);
    expect(calls).toEqual(["begin a.txt", "term_save_write save-1 8", "term_save_end save-1 true"]);
  });

  it("discarded, it sends none of the bytes still waiting: the write on its way ends, then the file goes", async () => {
    let release!: () => void;
    held = new Promise((r) => (release = r));
    const sink = (await openSaveSink("s", "/d", "a.txt"))!;
    void sink.write(new Uint8Array(3));
    await vi.waitFor(() => expect(calls).toContain("term_save_write save-1 3"));
    const later = sink.write(new Uint8Array(5));
    const gone = sink.discard();
    release();
    held = null;
    await gone;
    await later;
    expect(calls).toEqual(["begin a.txt", "term_save_write save-1 3", "term_save_end save-1 false"]);
  });

  it.each([
    ["replace", ["begin a.txt overwrite"]],
    ["both", ["begin a (2).txt"]],
    [null, ["begin a (2).txt"]],
  ])("on an existing name the answer %s", async (answer, want) => {
    onDisk.add("/d/a.txt").add("/d/a (1).txt");
    const stop = answerWith(answer);
    const sink = await openSaveSink("s", "/d", "a.txt");
    stop();
    expect(calls).toEqual(want);
    expect(sink?.name).toBe(want[0].split(" ").slice(1).join(" ").replace(" overwrite", ""));
  });

  it("fails when all 99 numbered names are taken, and skips an unusable name", async () => {
    onDisk.add("/d/a.txt");
    for (let n = 1; n <= 99; n++) onDisk.add(`/d/a (${n}).txt`);
    const stop = answerWith("both");
    await expect(openSaveSink("s", "/d", "a.txt")).rejects.toThrow("Couldn't find a free name for a.txt");
    stop();
    expect(await openSaveSink("s", "/d", "..")).toBeNull();
  });
});
