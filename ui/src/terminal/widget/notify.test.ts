// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { showNotification } from "./notify";

class FakeNotification {
  static made: FakeNotification[] = [];
  onclick: (() => void) | null = null;
  close = vi.fn();
  constructor(
    readonly title: string,
    readonly options: NotificationOptions,
  ) {
    FakeNotification.made.push(this);
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  FakeNotification.made = [];
});

describe("a desktop notification's click", () => {
  it("closes it and brings the page forward unless told otherwise", () => {
    vi.stubGlobal("Notification", FakeNotification);
    const focus = vi.spyOn(window, "focus").mockImplementation(() => {});
    showNotification("Done", { body: "b", tag: "t" });
    const [n] = FakeNotification.made;
    expect([n.title, n.options]).toEqual(["Done", { body: "b", tag: "t" }]);
    n.onclick!();
    expect([n.close.mock.calls.length, focus.mock.calls.length]).toEqual([1, 1]);
  });

  it("runs the caller's action instead, which brings the window itself", () => {
    vi.stubGlobal("Notification", FakeNotification);
    const focus = vi.spyOn(window, "focus").mockImplementation(() => {});
    const act = vi.fn();
    showNotification("Agent", {}, act);
    FakeNotification.made[0].onclick!();
    expect([act.mock.calls.length, focus.mock.calls.length, FakeNotification.made[0].close.mock.calls.length]).toEqual([1, 0, 1]);
  });
});
