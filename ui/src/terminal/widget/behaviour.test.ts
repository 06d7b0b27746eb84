// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { BELL_FLASH_CLASS, ringBell } from "./behaviour";

let oscillators = 0;
class FakeAudio {
  state = "running";
  currentTime = 0;
  destination = {};
  createOscillator() {
    oscillators++;
    return { type: "", frequency: { value: 0 }, connect() {}, start() {}, stop() {} };
  }
  createGain() {
    return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
  }
}

beforeEach(() => {
  (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudio;
  oscillators = 0;
});

let clock = 10_000;
// The page's browser animates elements; this one is told apart by the calls it gets.
const animate = vi.fn();
Element.prototype.animate = animate;
const terminal = () => {
  const element = document.createElement("div");
  return { term: { element, options: { theme: { foreground: "#abcdef" } } } as unknown as Terminal, element };
};

describe("the terminal bell", () => {
  it.each([
    ["two bells 100 ms apart sound once", [0, 100], 1],
    ["two bells 150 ms apart sound twice", [0, 150], 2],
    ["three bells 100 ms apart sound on the first and the third", [0, 100, 200], 2],
  ])("%s", (_n, at, sounds) => {
    const { term } = terminal();
    clock += 1_000;
    for (const t of at) ringBell(term, "sound", clock + t);
    expect(oscillators).toBe(sounds);
  });

  it("flashes one layer over the terminal in its text colour, and nothing with the bell off", () => {
    animate.mockClear();
    const { term, element } = terminal();
    ringBell(term, "visual", (clock += 1_000));
    ringBell(term, "visual", (clock += 1_000));
    const layers = element.querySelectorAll<HTMLElement>("." + BELL_FLASH_CLASS);
    expect(layers).toHaveLength(1);
    expect([layers[0].getAttribute("aria-hidden"), layers[0].style.background, layers[0].style.pointerEvents]).toEqual(["true", "rgb(171, 205, 239)", "none"]);
    expect(animate).toHaveBeenCalledTimes(2);
    ringBell(term, "none", (clock += 1_000));
    expect([animate.mock.calls.length, oscillators]).toEqual([2, 0]);
  });
});
