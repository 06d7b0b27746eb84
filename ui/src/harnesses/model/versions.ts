// Harness versions: semantic versions ranked by the precedence of Semantic Versioning 2.0.0.
export const SEMVER = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$/;
export const KEBAB = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export function isKebabId(value: unknown): value is string {
  return typeof value === "string" && value.length <= 64 && KEBAB.test(value);
}

export function isSemver(value: unknown): value is string {
  return typeof value === "string" && SEMVER.test(value);
}

const sign = (n: number): -1 | 0 | 1 => (n < 0 ? -1 : n > 0 ? 1 : 0);

// Digit runs of any length: BigInt keeps a 25-digit major exact.
function compareNumeric(a: string, b: string): -1 | 0 | 1 {
  const x = BigInt(a);
  const y = BigInt(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

function compareIdentifier(a: string, b: string): -1 | 0 | 1 {
  const an = /^\d+$/.test(a);
  const bn = /^\d+$/.test(b);
  if (an && bn) return compareNumeric(a, b);
  if (an) return -1;
  if (bn) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const x = SEMVER.exec(a);
  const y = SEMVER.exec(b);
  if (!x || !y) return sign(String(a).localeCompare(String(b)));
  for (let i = 1; i <= 3; i++) {
    const c = compareNumeric(x[i], y[i]);
    if (c !== 0) return c;
  }
  const px = x[4];
  const py = y[4];
  if (px === undefined || py === undefined) return px === py ? 0 : px === undefined ? 1 : -1;
  const ix = px.split(".");
  const iy = py.split(".");
  for (let i = 0; i < Math.min(ix.length, iy.length); i++) {
    const c = compareIdentifier(ix[i], iy[i]);
    if (c !== 0) return c;
  }
  return sign(ix.length - iy.length);
}
