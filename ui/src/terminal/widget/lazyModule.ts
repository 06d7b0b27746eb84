// Code that loads the first time a terminal asks for it, so the first screen draws without it.
// `get` answers null until the module is there; `load` resolves with it, or with null after a
// failure (logged with `what`), which `onFail` may make final.
export function lazyModule<M>(importer: () => Promise<M>, what: string, onFail?: () => void) {
  let mod: M | null = null;
  let loading: Promise<M | null> | null = null;
  return {
    get: (): M | null => mod,
    load(): Promise<M | null> {
      loading ??= importer().then(
        (m) => (mod = m),
        (err) => {
          loading = null;
          console.warn(what, err);
          onFail?.();
          return null;
        },
      );
      return loading;
    },
  };
}
