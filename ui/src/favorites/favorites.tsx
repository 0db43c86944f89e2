// The favourites store of one window: the marks the user changed here, applied before the core
// answers so that every view agrees at once, and turned back when the core refuses a change.
// The library-replacing flows (rebuild, restore) drop the pending changes with forgetChanges.

import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { toast } from "sonner";
import * as core from "../core";
import type { SearchHit } from "../core";
import type { FavoriteMarks } from "../components/results/result-actions";
import { showError } from "../state/toaster";
import { REMOVED_TOAST_MS, UNDO, removedText } from "./favorites-text";
import {
  createPendingChanges,
  favoriteState,
  type FavoriteChanges,
  type PendingChanges,
} from "./pending-changes";

export type FavoriteHit = Pick<SearchHit, "id" | "name" | "favorite">;

export interface FavoritesState {
  /** Reports whether the core took the change. */
  setFavorite: (ids: readonly number[], value: boolean) => Promise<boolean>;
  toggleFavorite: (hit: FavoriteHit) => Promise<boolean>;
  forgetChanges: () => void;
}

interface FavoritesContextValue extends FavoritesState {
  pending: PendingChanges;
}

const FavoritesContext = createContext<FavoritesContextValue | null>(null);

export function FavoritesProvider({ children }: { children: ReactNode }) {
  const [pending] = useState(createPendingChanges);
  const setFavorite = useCallback(
    async (ids: readonly number[], value: boolean) => {
      pending.set(ids, value);
      try {
        await core.setFavorite([...ids], value);
        return true;
      } catch (e) {
        pending.set(ids, !value);
        showError(core.errorText(e));
        return false;
      }
    },
    [pending],
  );
  const toggleFavorite = useCallback(
    async (hit: FavoriteHit) => {
      const value = !favoriteState(pending.changes(), hit);
      const ok = await setFavorite([hit.id], value);
      if (ok && !value) {
        // The one toast with an action: the frame's toast helpers offer none.
        toast(removedText(hit.name), {
          duration: REMOVED_TOAST_MS,
          action: { label: UNDO, onClick: () => void setFavorite([hit.id], true) },
        });
      }
      return ok;
    },
    [pending, setFavorite],
  );
  const value = useMemo<FavoritesContextValue>(
    () => ({ pending, setFavorite, toggleFavorite, forgetChanges: pending.clear }),
    [pending, setFavorite, toggleFavorite],
  );
  return <FavoritesContext.Provider value={value}>{children}</FavoritesContext.Provider>;
}

function useFavoritesContext(): FavoritesContextValue {
  const value = useContext(FavoritesContext);
  if (!value) throw new Error("useFavorites must be used inside FavoritesProvider");
  return value;
}

export function useFavorites(): FavoritesState {
  const { setFavorite, toggleFavorite, forgetChanges } = useFavoritesContext();
  return useMemo(
    () => ({ setFavorite, toggleFavorite, forgetChanges }),
    [setFavorite, toggleFavorite, forgetChanges],
  );
}

export function useFavoriteChanges(): FavoriteChanges {
  const { pending } = useFavoritesContext();
  return useSyncExternalStore(pending.subscribe, pending.changes);
}

export function useIsFavorite(hit: Pick<SearchHit, "id" | "favorite">): boolean {
  return favoriteState(useFavoriteChanges(), hit);
}

/** The window's favourite marks, as the shared result pieces take them. */
export function useFavoriteMarks(): FavoriteMarks {
  const changes = useFavoriteChanges();
  const { toggleFavorite } = useFavorites();
  // Kept apart from the changes, so that a tile's toggle stays the same when another one's mark
  // changes.
  const toggle = useCallback((hit: FavoriteHit) => void toggleFavorite(hit), [toggleFavorite]);
  return useMemo(
    () => ({ isFavorite: (hit) => favoriteState(changes, hit), toggle }),
    [changes, toggle],
  );
}
