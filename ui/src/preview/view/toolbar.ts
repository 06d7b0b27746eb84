// The toolbar page of a web preview window. The core injects its start data only into preview
// windows, which arrive with the web preview; until then this view has nothing to show.
export function mountPreviewToolbar(_start: unknown): void {
  document.documentElement.dataset.view = "preview-toolbar";
}
