// The active row of the quick list: the stored index is kept as the keys moved it and clamped to
// the rows shown whenever it is used, so fewer results never leave it past the end.

export function clampActive(stored: number, count: number): number {
  return Math.max(0, Math.min(stored, count - 1));
}

export function moveActive(stored: number, count: number, step: 1 | -1): number {
  return clampActive(clampActive(stored, count) + step, count);
}
