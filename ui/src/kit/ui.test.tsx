import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, Dialog, ResizeHandle, SegmentedControl, cn, clampWidth } from "./ui";

afterEach(cleanup);

describe("cn", () => {
  it("joins values and lets the later utility win", () => {
    expect(cn("px-2 text-sm", false, null, ["h-7", { "h-8": true, hidden: false }], "px-4")).toBe("text-sm h-8 px-4");
  });
});

describe("Button", () => {
  it("while loading is disabled, busy, and shows the spinner in place of its icon", () => {
    render(
      <Button loading icon={<svg data-testid="own-icon" />}>
        Save
      </Button>,
    );
    const b = screen.getByRole("button", { name: "Save" });
    expect(b.hasAttribute("disabled")).toBe(true);
    expect(b.getAttribute("aria-busy")).toBe("true");
    expect(screen.queryByTestId("own-icon")).toBeNull();
    expect(screen.getByTestId("button-spinner")).toBeTruthy();
  });
});

function Two({ onClose }: { onClose: (which: string) => void }) {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button onClick={() => setOuter(true)}>opener</button>
      <Dialog open={outer} onClose={() => (onClose("outer"), setOuter(false))} title="Outer">
        <button onClick={() => setInner(true)}>open inner</button>
      </Dialog>
      <Dialog open={inner} onClose={() => (onClose("inner"), setInner(false))} title="Inner" hideCloseButton>
        <button>first</button>
        <button>last</button>
      </Dialog>
    </>
  );
}

describe("Dialog", () => {
  it("Escape closes only the upper dialog; focus goes back once both are closed", () => {
    const closed: string[] = [];
    render(<Two onClose={(w) => closed.push(w)} />);
    const opener = screen.getByText("opener");
    opener.focus();
    act(() => void fireEvent.click(opener));
    const outerPanel = screen.getByRole("dialog");
    expect(document.activeElement).toBe(outerPanel);
    act(() => void fireEvent.click(screen.getByText("open inner")));
    const innerPanel = screen.getAllByRole("dialog")[1];
    act(() => void fireEvent.keyDown(innerPanel, { key: "Escape" }));
    expect(closed).toEqual(["inner"]);
    expect(document.activeElement).not.toBe(opener);
    act(() => void fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" }));
    expect(closed).toEqual(["inner", "outer"]);
    expect(document.activeElement).toBe(opener);
  });

  it("Tab wraps inside the panel, and stays on a panel without controls", () => {
    const { rerender } = render(
      <Dialog open onClose={() => {}} title="T" hideCloseButton>
        <button>first</button>
        <button>last</button>
      </Dialog>,
    );
    const [first, last] = [screen.getByText("first"), screen.getByText("last")];
    last.focus();
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    rerender(
      <Dialog open onClose={() => {}} title="T" hideCloseButton>
        <p>nothing to focus</p>
      </Dialog>,
    );
    const panel = screen.getByRole("dialog");
    panel.focus();
    fireEvent.keyDown(panel, { key: "Tab" });
    expect(document.activeElement).toBe(panel);
  });
});

describe("SegmentedControl", () => {
  function Seg({ initial }: { initial: string }) {
    const [v, setV] = useState(initial);
    return (
      <SegmentedControl
        aria-label="Mode"
        value={v}
        onChange={setV}
        items={[
          { value: "a", label: "A" },
          { value: "b", label: "B", disabled: true },
          { value: "c", label: "C" },
          { value: "d", label: "D" },
        ]}
      />
    );
  }
  const tabs = () => screen.getAllByRole("tab");
  const selected = () => tabs().find((t) => t.getAttribute("aria-selected") === "true")?.textContent;

  it("moves with arrows, skipping disabled items and wrapping; Home and End", () => {
    render(<Seg initial="a" />);
    expect(tabs().map((t) => t.tabIndex)).toEqual([0, -1, -1, -1]);
    const steps: [string, string][] = [
      ["ArrowRight", "C"],
      ["ArrowDown", "D"],
      ["ArrowRight", "A"],
      ["ArrowLeft", "D"],
      ["Home", "A"],
      ["End", "D"],
      ["ArrowUp", "C"],
      ["ArrowLeft", "A"],
    ];
    for (const [k, want] of steps) {
      fireEvent.keyDown(document.activeElement === document.body ? tabs()[0] : document.activeElement!, { key: k });
      expect(selected()).toBe(want);
      expect(document.activeElement?.textContent).toBe(want);
    }
  });

  it("with no matching value puts the first enabled item in the tab order", () => {
    render(<Seg initial="zz" />);
    expect(tabs().map((t) => t.tabIndex)).toEqual([0, -1, -1, -1]);
  });
});

describe("ResizeHandle", () => {
  it("clamps to min when max is below it, and steps by 16 px with the arrows", () => {
    expect(clampWidth(500, 200, () => 100)).toBe(200);
    expect(clampWidth(250.6, 200, 400)).toBe(251);
    const commit = vi.fn();
    render(<ResizeHandle width={300} edge="left" min={200} max={400} defaultWidth={280} label="Sidebar" onCommit={commit} />);
    const sep = screen.getByRole("separator");
    fireEvent.keyDown(sep, { key: "ArrowRight" });
    fireEvent.keyDown(sep, { key: "ArrowLeft" });
    fireEvent.doubleClick(sep);
    expect(commit.mock.calls.map((c) => c[0])).toEqual([284, 316, 280]);
  });
});
