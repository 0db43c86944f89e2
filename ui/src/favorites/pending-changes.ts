// The favourite marks the user changed in this window, by file id. Every change replaces the map
// with a new one, so readers can tell a change by the map's identity.

export type FavoriteChanges = ReadonlyMap<number, boolean>;

export interface PendingChanges {
  changes: () => FavoriteChanges;
  set: (ids: readonly number[], value: boolean) => void;
  clear: () => void;
  subscribe: (listener: () => void) => () => void;
}

export function createPendingChanges(): PendingChanges {
  let current: FavoriteChanges = new Map();
  const listeners = new Set<() => void>();
  const replace = (next: FavoriteChanges) => {
    current = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    changes: () => current,
    set(ids, value) {
      const next = new Map(current);
      for (const id of ids) next.set(id, value);
      replace(next);
    },
    clear() {
      if (current.size > 0) replace(new Map());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** A hit's favourite state: the user's latest choice in this window, else the core's mark. */
export function favoriteState(
  changes: FavoriteChanges,
  hit: { id: number; favorite: boolean },
): boolean {
  return changes.get(hit.id) ?? hit.favorite;
}
