// Typed input may also go to other sessions (an input broadcast); the broadcast installs the
// function that sends it on. Kept apart so the session store needs nothing of the broadcast.
let fanout: ((fromId: string, data: string) => void) | null = null;

export function setInputFanout(fn: typeof fanout): void {
  fanout = fn;
}

export function fanoutInput(fromId: string, data: string): void {
  fanout?.(fromId, data);
}
