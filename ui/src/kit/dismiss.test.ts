// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { listenForDismiss } from "./dismiss";

const press = (el: Element, type: string) =>
  el.dispatchEvent(type.startsWith("pointer") ? new PointerEvent(type, { bubbles: true, cancelable: true }) : new MouseEvent(type, { bubbles: true, cancelable: true }));

describe("listenForDismiss", () => {
  let stop: () => void = () => {};
  afterEach(() => {
    stop();
    document.body.innerHTML = "";
  });

  it("closes on a press outside, and that press's click reaches nothing; the next press acts", async () => {
    document.body.innerHTML = '<div id="popup"><button id="inner"></button></div><button id="under"></button>';
    const popup = document.getElementById("popup")!;
    const under = document.getElementById("under")!;
    const clicked = vi.fn();
    under.addEventListener("click", clicked);
    const onClose = vi.fn();
    stop = listenForDismiss((t) => popup.contains(t), onClose);

    press(document.getElementById("inner")!, "pointerdown");
    expect(onClose).not.toHaveBeenCalled();

    press(under, "pointerdown");
    press(under, "mousedown");
    press(under, "pointerup");
    press(under, "click");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(clicked).not.toHaveBeenCalled();

    stop();
    await new Promise((r) => setTimeout(r, 0));
    press(under, "click");
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it("closes on Escape, which goes no further", () => {
    const onClose = vi.fn();
    const below = vi.fn();
    document.addEventListener("keydown", below);
    stop = listenForDismiss(() => false, onClose);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true }));
    document.removeEventListener("keydown", below);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(below).toHaveBeenCalledTimes(1);
  });
});
