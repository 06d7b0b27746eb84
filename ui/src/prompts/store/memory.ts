// What the page remembers per session about sign-in, in memory only: the notes already written
// into its terminal, the one password typed in its last password dialog, and whether the user
// dismissed its offers. Shared by the sign-in dialog and the terminal store.

const notesShown = new Map<string, Set<string>>();
const typedPasswords = new Map<string, string>();
const dismissed = new Set<string>();

// True the first time a note is seen for the session.
export function noteFirstShown(sessionId: string, note: string): boolean {
  let shown = notesShown.get(sessionId);
  if (!shown) notesShown.set(sessionId, (shown = new Set()));
  if (shown.has(note)) return false;
  shown.add(note);
  return true;
}

export function forgetNotes(sessionId: string): void {
  notesShown.delete(sessionId);
}

// An empty password forgets a kept one instead.
export function keepTypedPassword(sessionId: string, password: string): void {
  if (password === "") typedPasswords.delete(sessionId);
  else typedPasswords.set(sessionId, password);
}

// The password leaves the memory.
export function takeTypedPassword(sessionId: string): string | undefined {
  const p = typedPasswords.get(sessionId);
  typedPasswords.delete(sessionId);
  return p;
}

export function hasTypedPassword(sessionId: string): boolean {
  return typedPasswords.has(sessionId);
}

export function forgetTypedPassword(sessionId: string): void {
  typedPasswords.delete(sessionId);
}

export function markDismissed(sessionId: string): void {
  dismissed.add(sessionId);
}

export function isDismissed(sessionId: string): boolean {
  return dismissed.has(sessionId);
}

// When a session closes: everything it left here goes.
export function forgetSession(sessionId: string): void {
  forgetTypedPassword(sessionId);
  forgetNotes(sessionId);
  dismissed.delete(sessionId);
}
