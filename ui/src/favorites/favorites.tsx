// The favourites store of one window. For now it holds no pending changes of its own; it offers
// the hook that the library-replacing flows (rebuild, restore) call to drop pending changes.

import { createContext, useContext, useMemo, type ReactNode } from "react";

export interface FavoritesState {
  forgetChanges: () => void;
}

const FavoritesContext = createContext<FavoritesState | null>(null);

export function FavoritesProvider({ children }: { children: ReactNode }) {
  const state = useMemo<FavoritesState>(() => ({ forgetChanges: () => {} }), []);
  return <FavoritesContext.Provider value={state}>{children}</FavoritesContext.Provider>;
}

export function useFavorites(): FavoritesState {
  const state = useContext(FavoritesContext);
  if (!state) throw new Error("useFavorites must be used inside FavoritesProvider");
  return state;
}
