// The search state shared by the whole main window: the query or reference picture, the filters
// and the setup step that decides whether searching is possible. Giving a new search from
// another page switches the window to the search page.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { useLocation, useNavigate } from "react-router";
import * as core from "../core";
import type { SearchHit } from "../core";
import { useAppState } from "../app/app-state";
import { setupStep, someFolderActive, type SetupStep } from "../lib/library-status";
import { fileName } from "../lib/paths";
import { holdSubscriptions } from "../lib/subscriptions";

export type Scope = "all" | "images" | "videos" | "documents";
export type DateRange = "any" | "day" | "week" | "month" | "year";
export type PeopleMode = "all" | "any";

export type SearchReference =
  | { type: "similar"; id: SearchHit["id"]; name: string; faceId?: number }
  | { type: "image"; path: string; name: string; face?: number };

export const PASTED_IMAGE_NAME = "pasted image";

interface SearchFields {
  query: string;
  reference: SearchReference | null;
  scope: Scope;
  dateRange: DateRange;
  folders: string[] | null;
  people: number[];
  peopleMode: PeopleMode;
}

const INITIAL_FIELDS: SearchFields = {
  query: "",
  reference: null,
  scope: "all",
  dateRange: "any",
  folders: null,
  people: [],
  peopleMode: "all",
};

export interface SearchState extends SearchFields {
  step: SetupStep;
  hasQuery: boolean;
  hits: SearchHit[];
  error: string | null;
  searching: boolean;
  searched: boolean;
  setQuery: (text: string) => void;
  findSimilar: (hit: SearchHit) => void;
  searchByImage: (path: string, name?: string) => void;
  chooseFace: (key: number) => void;
  clearReference: () => void;
  setScope: (scope: Scope) => void;
  setDateRange: (range: DateRange) => void;
  setFolders: (folders: string[] | null) => void;
  setPeople: (people: number[]) => void;
  setPeopleMode: (mode: PeopleMode) => void;
}

const SearchContext = createContext<SearchState | null>(null);
const NO_HITS: SearchHit[] = [];

function withFace(reference: SearchReference | null, key: number): SearchReference | null {
  if (reference?.type === "similar") return { ...reference, faceId: key };
  if (reference?.type === "image") return { ...reference, face: key };
  return reference;
}

export function SearchProvider({ children }: { children: ReactNode }) {
  const { settings, model, index, indexProgress } = useAppState();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [fields, setFields] = useState<SearchFields>(INITIAL_FIELDS);
  const { set, setFilters } = useMemo(() => {
    const set = (change: Partial<SearchFields>) => setFields((f) => ({ ...f, ...change }));
    const setFilters = {
      setScope: (scope: Scope) => set({ scope }),
      setDateRange: (dateRange: DateRange) => set({ dateRange }),
      setFolders: (folders: string[] | null) => set({ folders }),
      setPeople: (people: number[]) => set({ people }),
      setPeopleMode: (peopleMode: PeopleMode) => set({ peopleMode }),
    };
    return { set, setFilters };
  }, []);
  const elsewhere = useRef(pathname !== "/");
  useEffect(() => {
    elsewhere.current = pathname !== "/";
  }, [pathname]);
  const showSearchPage = useCallback(() => {
    if (elsewhere.current) navigate("/");
  }, [navigate]);

  const setQuery = useCallback((query: string) => set({ query, reference: null }), [set]);
  const findSimilar = useCallback(
    (hit: SearchHit) => {
      set({ query: "", reference: { type: "similar", id: hit.id, name: hit.name } });
      showSearchPage();
    },
    [set, showSearchPage],
  );
  const searchByImage = useCallback(
    (path: string, name?: string) => {
      set({ query: "", reference: { type: "image", path, name: name || fileName(path) } });
      showSearchPage();
    },
    [set, showSearchPage],
  );
  const chooseFace = useCallback(
    (key: number) => setFields((f) => ({ ...f, reference: withFace(f.reference, key) })),
    [],
  );
  const clearReference = useCallback(() => set({ reference: null }), [set]);

  useEffect(() => {
    if (!core.inShell()) return;
    return holdSubscriptions([
      core.onOpenSearch((text) => {
        setQuery(text);
        showSearchPage();
      }),
      core.onOpenImageSearch((path) => searchByImage(path, PASTED_IMAGE_NAME)),
    ]);
  }, [setQuery, searchByImage, showSearchPage]);

  const step = setupStep(settings, model, index, someFolderActive(indexProgress));
  const hasQuery = fields.query.trim() !== "" || fields.reference !== null;

  const state = useMemo<SearchState>(
    () => ({
      ...fields,
      step,
      hasQuery,
      hits: NO_HITS,
      error: null,
      searching: false,
      searched: false,
      setQuery,
      findSimilar,
      searchByImage,
      chooseFace,
      clearReference,
      ...setFilters,
    }),
    [
      fields,
      step,
      hasQuery,
      setQuery,
      findSimilar,
      searchByImage,
      chooseFace,
      clearReference,
      setFilters,
    ],
  );
  return <SearchContext.Provider value={state}>{children}</SearchContext.Provider>;
}

export function useSearch(): SearchState {
  const state = useContext(SearchContext);
  if (!state) throw new Error("useSearch must be used inside SearchProvider");
  return state;
}
