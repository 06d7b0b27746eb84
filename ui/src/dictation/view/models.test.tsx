import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { command: string; args?: unknown }[] = [];
const listeners: Record<string, (p: unknown) => void> = {};
let rows: unknown[] = [];
let download: () => Promise<unknown> = () => Promise.resolve(true);
vi.mock("../../bridge/bridge", async (original) => ({
  ...(await original<object>()),
  isDesktop: () => true,
  subscribeEvent: (name: string, cb: (p: unknown) => void) => {
    listeners[name] = cb;
    return () => {};
  },
  shellInvoke: (command: string, args?: unknown) => {
    calls.push({ command, args });
    if (command === "dictation_models") return Promise.resolve(rows);
    if (command === "dictation_model_download") return download();
    return Promise.resolve(null);
  },
}));
vi.mock("../../terminal/widget/registry", async (original) => ({ ...(await original<object>()), getTerminal: () => ({}), focusTerminal: () => {} }));

import { useTerminalStore } from "../../terminal/store";
import { releaseDictation, useDictationStore } from "../store/dictation";
import { downloadSpeechModel, sizeText, useModelDownloadStore } from "../store/models";
import { LocalModelList } from "./LocalModels";
import { ModelDownloadDialog } from "./ModelDownloadDialog";

const row = (id: string, size: number, more: object = {}) => ({
  id,
  file: "ggml-" + id + ".bin",
  size,
  englishOnly: id.endsWith(".en"),
  installed: false,
  partialBytes: 0,
  downloading: false,
  ...more,
});
const TABLE = () => [
  row("tiny.en", 77_704_715),
  row("base.en", 147_964_211),
  row("small.en", 487_614_201),
  row("base", 147_951_465),
  row("small", 487_601_967),
];
const progress = (id: string, downloaded: number, total: number) => act(() => listeners["dictation-model-progress"]?.({ id, downloaded, total }));

beforeEach(() => {
  calls.length = 0;
  rows = TABLE();
  download = () => Promise.resolve(true);
  useModelDownloadStore.setState({}, true);
  useTerminalStore.setState({
    settings: { voiceDictation: { engine: "local" } },
    sessions: { s1: { id: "s1", name: "web", host: "web.example", history: [] } as never },
  });
});
afterEach(() => {
  cleanup();
  releaseDictation();
});

it("writes sizes in whole megabytes below a gigabyte", () => {
  expect(TABLE().map((r) => sizeText(r.size))).toEqual(["78MB", "148MB", "488MB", "148MB", "488MB"]);
  expect(sizeText(60_000_000)).toBe("60MB");
  expect(sizeText(1_533_763_059)).toBe("1.5GB");
});

describe("downloadSpeechModel", () => {
  it("keeps progress while it runs, drops the entry when done and keeps a failure with its counts", async () => {
    let finish!: (v: unknown) => void;
    download = () => new Promise((r) => (finish = r));
    const running = downloadSpeechModel("base.en");
    expect(useModelDownloadStore.getState()["base.en"]).toEqual({ downloaded: 0, total: 0 });
    progress("base.en", 50, 200);
    expect(useModelDownloadStore.getState()["base.en"]).toEqual({ downloaded: 50, total: 200 });
    finish(false);
    await expect(running).resolves.toBe(false);
    expect(useModelDownloadStore.getState()["base.en"]).toBeUndefined();

    let fail!: (e: unknown) => void;
    download = () => new Promise((_, r) => (fail = r));
    const failing = downloadSpeechModel("tiny.en");
    progress("tiny.en", 7, 9);
    fail({ code: "download", message: "The download stopped early. Download again to resume" });
    await expect(failing).rejects.toEqual({ code: "download", message: "The download stopped early. Download again to resume" });
    expect(useModelDownloadStore.getState()["tiny.en"]).toEqual({ downloaded: 7, total: 9, error: "The download stopped early. Download again to resume" });
  });
});

describe("the model list", () => {
  it("shows each row's state and size, marks base.en, and stores the chosen model", async () => {
    rows = TABLE();
    rows[0] = row("tiny.en", 77_704_715, { installed: true });
    rows[2] = row("small.en", 487_614_201, { partialBytes: 1000 });
    rows[3] = row("base", 147_951_465, { downloading: true });
    render(<LocalModelList settings={{ engine: "local" }} />);
    expect(screen.getByText("Loading models…")).toBeTruthy();
    const group = await screen.findByRole("radiogroup", { name: "Speech model" });
    const items = [...group.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual([
      "Tiny (English)78MBDownloadedDelete model",
      "Base (English)148MBrecommendedDownload",
      "Small (English)488MBResume",
      "Base (multilingual)148MB…Cancel download",
      "Small (multilingual)488MBDownload",
    ]);
    fireEvent.click(screen.getAllByRole("radio")[4]);
    expect((useTerminalStore.getState().settings.voiceDictation as { localModel?: string }).localModel).toBe("small");
    fireEvent.click(screen.getByRole("button", { name: "Cancel download" }));
    expect(calls.at(-1)).toEqual({ command: "dictation_model_cancel", args: { id: "base" } });
  });

  it("shows the percentage while downloading, then a failure beside the button", async () => {
    let fail!: (e: unknown) => void;
    download = () => new Promise((_, r) => (fail = r));
    render(<LocalModelList settings={{ engine: "local" }} />);
    await screen.findByRole("radiogroup");
    fireEvent.click(screen.getAllByRole("button", { name: "Download" })[0]);
    await screen.findByText("…");
    progress("base.en", 74_000_000, 147_964_211);
    expect(await screen.findByText("50%")).toBeTruthy();
    fail({ code: "download", message: "Couldn't reach huggingface.co. Check your connection and try again" });
    expect(await screen.findByTitle("Couldn't reach huggingface.co. Check your connection and try again")).toBeTruthy();
  });
});

describe("the download dialog", () => {
  it("offers the partial download's rest, shows progress and starts dictating for its target when done", async () => {
    rows = TABLE();
    rows[1] = row("base.en", 147_964_211, { partialBytes: 60_000_000 });
    let finish!: (v: unknown) => void;
    download = () => new Promise((r) => (finish = r));
    useDictationStore.setState({ setup: { target: { kind: "terminal", sessionId: "s1" } } });
    render(<ModelDownloadDialog />);
    expect(screen.getByText("Download a speech model?")).toBeTruthy();
    expect(screen.getByText("Dictation runs on this computer. It needs a speech model, downloaded once")).toBeTruthy();
    const resume = await screen.findByRole("button", { name: "Resume 148MB" });
    expect(
      screen.getByText(
        "Base (English) · 148MB from the official whisper.cpp models on Hugging Face (60MB already downloaded). Your recordings stay on this computer.",
      ),
    ).toBeTruthy();
    fireEvent.click(resume);
    expect(await screen.findByText("Starting…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Not now" })).toBeNull();
    progress("base.en", 74_000_000, 147_964_211);
    expect(await screen.findByText("74MB of 148MB")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    rows[1] = row("base.en", 147_964_211, { installed: true });
    finish(true);
    await waitFor(() => expect(useDictationStore.getState().phase).toBe("recording"));
    await waitFor(() => expect(calls.map((c) => c.command)).toContain("dictation_start"));
  });

  it("stays open after a cancel and shows a failure in the dialog", async () => {
    download = () => Promise.resolve(false);
    useDictationStore.setState({ setup: { target: { kind: "terminal", sessionId: "s1" } } });
    render(<ModelDownloadDialog />);
    fireEvent.click(await screen.findByRole("button", { name: "Download 148MB" }));
    await screen.findByRole("button", { name: "Download 148MB" });
    expect(useDictationStore.getState().setup).not.toBeNull();
    download = () => Promise.reject({ code: "download", message: "The model server answered 404 Not Found. Try again later" });
    fireEvent.click(screen.getByRole("button", { name: "Download 148MB" }));
    expect(await screen.findByText("The model server answered 404 Not Found. Try again later")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(useDictationStore.getState().setup).toBeNull();
    expect(calls.map((c) => c.command)).not.toContain("dictation_start");
  });
});
