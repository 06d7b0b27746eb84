import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { healthPoller, pollWaitSec } from './healthPoller';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// The seconds between the start of each run and the next, on the fake clock.
async function waitsBetweenRuns(intervalSec: number, outcomes: boolean[]) {
  const starts: number[] = [];
  let i = 0;
  const poller = healthPoller({
    enabled: true,
    intervalSec,
    serviceOn: () => true,
    task: async () => {
      starts.push(Date.now());
      if (!outcomes[i++]) throw new Error('host down');
    },
  });
  while (starts.length < outcomes.length) await vi.advanceTimersToNextTimerAsync();
  poller.stop();
  return starts.slice(1).map((t, n) => (t - starts[n]) / 1000);
}

describe('healthPoller', () => {
  it('backs off after failures up to 30 s and comes back to the interval after a success', async () => {
    expect([0, 1, 2, 3, 4, 5].map((f) => pollWaitSec(3, f))).toEqual([3, 6, 12, 24, 30, 30]);
    expect(await waitsBetweenRuns(1, [false, false, false, false, false, false])).toEqual([2, 4, 8, 16, 16]);
    expect(await waitsBetweenRuns(10, [false, false, false, false])).toEqual([20, 30, 30]);
    expect(await waitsBetweenRuns(3, [false, false, true, true])).toEqual([6, 12, 3]);
  });

  it('runs nothing when disabled, stopped, or once the service is off', async () => {
    const task = vi.fn(async () => {});
    healthPoller({ enabled: false, intervalSec: 1, serviceOn: () => true, task });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(task).not.toHaveBeenCalled();

    let on = true;
    let release: () => void = () => {};
    const slow = vi.fn(() => new Promise<void>((r) => (release = r)));
    healthPoller({ enabled: true, intervalSec: 1, serviceOn: () => on, task: slow });
    expect(slow).toHaveBeenCalledTimes(1);
    on = false; // switched off while a run is in flight: that run ends, no other starts
    release();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(slow).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);

    const stopped = healthPoller({ enabled: true, intervalSec: 1, serviceOn: () => true, task });
    await vi.advanceTimersByTimeAsync(0);
    stopped.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(task).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
