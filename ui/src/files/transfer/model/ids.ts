// Transfer ids: the same id names a transfer in the page's queue and in the core.
let counter = 0;

export function newTransferId(now: number = Date.now()): string {
  return `xfer-${now.toString(36)}-${(counter++).toString(36)}`;
}
