// The search state shared by the whole main window: the query or reference picture, the filters,
// the setup step that decides whether searching is possible, and the current search's hits.
// Giving a new search from another page switches the window to the search page.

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
import type { Filters, SearchHit, SearchRequest } from "../core";
import { useLibraryRevision, usePeopleEnabled, useSetupStep } from "../state/app-state";
import type { SetupStep } from "../lib/library-status";
import { buildFilters } from "./filters";
import { fileName } from "../lib/paths";
import {
  PASTED_IMAGE_NAME,
  type DateRange,
  type PeopleMode,
  type Scope,
} from "../lib/search-options";
import { holdSubscriptions } from "../lib/subscriptions";
import { useSearchResults } from "../state/use-search-results";

export type { DateRange, PeopleMode, Scope };
export { PASTED_IMAGE_NAME };

export type SearchReference =
  | { type: "similar"; id: SearchHit["id"]; name: string; faceId?: number }
  | { type: "image"; path: string; name: string; face?: number };

interface SearchFields {
  query: string;
  reference: SearchReference | null;
  scope: Scope;
  dateRange: DateRange;
  folders: string[] | null;
  people: number[];
  peopleMode: PeopleMode;
  /** When the filters last changed: a date range counts back from here. */
  now: number;
}

const initialFields = (): SearchFields => ({
  query: "",
  reference: null,
  scope: "all",
  dateRange: "any",
  folders: null,
  people: [],
  peopleMode: "all",
  now: Date.now(),
});

export interface SearchState extends Omit<SearchFields, "now"> {
  step: SetupStep;
  hasQuery: boolean;
  hits: SearchHit[];
  error: string | null;
  searching: boolean;
  searched: boolean;
  setQuery: (text: string) => void;
  /** Sends the current search again, even when nothing about it has changed. */
  repeatSearch: () => void;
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

function withFace(reference: SearchReference | null, key: number): SearchReference | null {
  if (reference?.type === "similar") return { ...reference, faceId: key };
  if (reference?.type === "image") return { ...reference, face: key };
  return reference;
}

export function searchRequest(query: string, reference: SearchReference | null): SearchRequest {
  if (reference?.type === "similar") {
    return { type: "similar", id: reference.id, faceId: reference.faceId };
  }
  if (reference?.type === "image")
    return { type: "image", path: reference.path, face: reference.face };
  return { type: "text", query: query.trim() };
}

export function SearchProvider({ children }: { children: ReactNode }) {
  const step = useSetupStep();
  const libraryRevision = useLibraryRevision();
  const peopleOn = usePeopleEnabled();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [fields, setFields] = useState<SearchFields>(initialFields);
  const [repeats, setRepeats] = useState(0);
  const { set, setFilters } = useMemo(() => {
    const set = (change: Partial<SearchFields>) => setFields((f) => ({ ...f, ...change }));
    const setFilters = {
      setScope: (scope: Scope) => set({ scope }),
      setDateRange: (dateRange: DateRange) => set({ dateRange, now: Date.now() }),
      setFolders: (folders: string[] | null) => set({ folders, now: Date.now() }),
      setPeople: (people: number[]) => set({ people, now: Date.now() }),
      setPeopleMode: (peopleMode: PeopleMode) => set({ peopleMode, now: Date.now() }),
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
  const repeatSearch = useCallback(() => setRepeats((n) => n + 1), []);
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

  const hasQuery = fields.query.trim() !== "" || fields.reference !== null;
  const { query, reference, dateRange, folders, people, peopleMode, now } = fields;
  const request = useMemo(() => searchRequest(query, reference), [query, reference]);
  const filters = useMemo<Filters>(
    () => buildFilters(dateRange, folders, peopleOn ? people : [], peopleMode, now),
    [dateRange, folders, people, peopleMode, now, peopleOn],
  );
  // Both only ever grow, so their sum changes whenever either does.
  const revision = libraryRevision + repeats;
  const outcome = useSearchResults(request, filters, step === "ready", revision);

  const state = useMemo<SearchState>(
    () => ({
      query,
      reference,
      scope: fields.scope,
      dateRange,
      folders,
      people,
      peopleMode,
      step,
      hasQuery,
      ...outcome,
      setQuery,
      repeatSearch,
      findSimilar,
      searchByImage,
      chooseFace,
      clearReference,
      ...setFilters,
    }),
    [
      query,
      reference,
      fields.scope,
      dateRange,
      folders,
      people,
      peopleMode,
      step,
      hasQuery,
      outcome,
      setQuery,
      repeatSearch,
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
