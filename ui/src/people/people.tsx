// The people of the library for every page of the main window. For now the list stays empty;
// the pages already reach it through usePeople.

import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { PersonSummary } from "../core";

export interface PeopleState {
  people: readonly PersonSummary[];
}

const PeopleContext = createContext<PeopleState | null>(null);

export function PeopleProvider({ children }: { children: ReactNode }) {
  const state = useMemo<PeopleState>(() => ({ people: [] }), []);
  return <PeopleContext.Provider value={state}>{children}</PeopleContext.Provider>;
}

export function usePeople(): PeopleState {
  const state = useContext(PeopleContext);
  if (!state) throw new Error("usePeople must be used inside PeopleProvider");
  return state;
}
