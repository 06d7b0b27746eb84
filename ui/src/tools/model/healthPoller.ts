// The health view's polling: a run at once, then after each run ends a wait of
// min(30, interval × 2^min(failures, 4)) seconds. Nothing runs or waits once stopped or while the
// service is off; the page decides when to start and stop it.
export const MAX_WAIT_SEC = 30;

export function pollWaitSec(intervalSec: number, failures: number): number {
  return Math.min(MAX_WAIT_SEC, intervalSec * 2 ** Math.min(failures, 4));
}

export interface Poller {
  stop(): void;
}

export interface PollerOptions {
  enabled: boolean;
  intervalSec: number;
  task: () => Promise<unknown>;
  // Checked before every run: a service switched off ends the polling.
  serviceOn: () => boolean;
}

export function healthPoller({ enabled, intervalSec, task, serviceOn }: PollerOptions): Poller {
  let stopped = !enabled;
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = async () => {
    timer = undefined;
    if (stopped || !serviceOn()) return;
    try {
      await task();
      failures = 0;
    } catch {
      failures += 1;
    }
    if (stopped) return;
    timer = setTimeout(run, pollWaitSec(intervalSec, failures) * 1000);
  };
  void run();
  return {
    stop() {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
