import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DiffFile } from "../model/git";
import { ROW_STEP, SLICE_LINES, useRowCap, useShownFiles } from "./DiffReviewDialog";

const file = (i: number, lines: number): DiffFile => ({
  path: `src/f${i}.ts`, oldPath: `src/f${i}.ts`, newPath: `src/f${i}.ts`, status: "modified", binary: false, additions: lines, deletions: 0,
  hunks: [{ header: "@@ -1 +1 @@", lines: Array.from({ length: lines }, (_, n) => ({ kind: "add" as const, text: `const v${n} = ${n};`, newNo: n + 1 })) }],
});
const files = (count: number, lines: number) => Array.from({ length: count }, (_, i) => file(i, lines));

afterEach(() => vi.useRealTimers());

describe("the diff review of a large change", () => {
  it("shows its first files at once and a slice more per task until all show; a new change starts over", async () => {
    vi.useFakeTimers();
    const perSlice = 5;
    const big = files(300, SLICE_LINES / perSlice);
    const { result, rerender } = renderHook(({ f }) => useShownFiles(f), { initialProps: { f: big } });
    expect(result.current).toBe(perSlice);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toBe(2 * perSlice);
    for (let i = 0; i < 300 && result.current < 300; i++) await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toBe(300);
    // A small change shows whole at once; a file past the budget shows alone.
    rerender({ f: files(3, 10) });
    expect(result.current).toBe(3);
    rerender({ f: files(3, SLICE_LINES * 4) });
    expect(result.current).toBe(1);
  });

  it("shows no further slice while the end of what shows is far from view, and goes on once it comes near", async () => {
    vi.useFakeTimers();
    const big = files(40, SLICE_LINES / 4);
    const { result, rerender } = renderHook(({ near }) => useShownFiles(big, near), { initialProps: { near: false } });
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(result.current).toBe(4);
    rerender({ near: true });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toBe(8);
    rerender({ near: false });
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(result.current).toBe(8);
  });

  it("puts a long file's rows on the page a step a frame until all show", async () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useRowCap(ROW_STEP * 2 + 1));
    expect(result.current).toBe(ROW_STEP);
    // No step before a frame has gone by.
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toBe(ROW_STEP);
    const seen = [result.current];
    for (let i = 0; i < 20; i++) {
      await act(() => vi.advanceTimersByTimeAsync(20));
      if (result.current !== seen.at(-1)) seen.push(result.current);
    }
    expect(seen).toEqual([ROW_STEP, ROW_STEP * 2, ROW_STEP * 3]);
  });
});
