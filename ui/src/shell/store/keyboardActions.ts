// Keyboard actions by id. A handler answers whether it handled the key; one that answers
// false leaves the key to others (finally the terminal).
export type ActionHandler = (event?: KeyboardEvent) => boolean;

const handlers = new Map<string, ActionHandler>();

export function registerActionHandler(id: string, handler: ActionHandler): void {
  handlers.set(id, handler);
}

export function runAction(id: string, event?: KeyboardEvent): boolean {
  const h = handlers.get(id);
  return h ? h(event) : false;
}

export function hasActionHandler(id: string): boolean {
  return handlers.has(id);
}

export function isModalOpen(): boolean {
  return typeof document !== "undefined" && document.querySelector('[aria-modal="true"]') !== null;
}
