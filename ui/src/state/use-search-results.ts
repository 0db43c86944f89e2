// The one debounced search of the pages: the search page, the favorites page and the person
// page each describe what they want and get the hits of the latest request. Requests are known
// by their JSON text, so re-rendering with an equal request sends nothing.

import { useEffect, useMemo, useState } from "react";
import * as core from "../core";
import type { Filters, SearchHit, SearchRequest } from "../core";
import { useDebounced } from "../lib/use-debounced";

export const SEARCH_DELAY_MS = 250;

export interface SearchOutcome {
  hits: SearchHit[];
  error: string | null;
  searching: boolean;
  searched: boolean;
}

interface Stored {
  key: string;
  hits: SearchHit[];
  error: string | null;
}

type KeyParts = [SearchRequest, Filters, number | null];

const NO_HITS: SearchHit[] = [];

function normalised(request: SearchRequest): SearchRequest {
  return request.type === "text" ? { type: "text", query: request.query.trim() } : request;
}

/** The request's key: empty while nothing is to be searched. */
export function searchKey(
  request: SearchRequest,
  filters: Filters,
  enabled: boolean,
  limit?: number,
): string {
  const normal = normalised(request);
  if (!enabled || (normal.type === "text" && normal.query === "")) return "";
  const parts: KeyParts = [normal, filters, limit ?? null];
  return JSON.stringify(parts);
}

export function useSearchResults(
  request: SearchRequest,
  filters: Filters,
  enabled: boolean,
  revision: number,
  limit?: number,
): SearchOutcome {
  const key = searchKey(request, filters, enabled, limit);
  const settledKey = useDebounced(key, SEARCH_DELAY_MS);
  const [stored, setStored] = useState<Stored | null>(null);

  useEffect(() => {
    if (settledKey === "" || !core.inShell()) return;
    const [request, filters, limit] = JSON.parse(settledKey) as KeyParts;
    let live = true;
    core.searchFiles(request, filters, limit ?? undefined).then(
      (hits) => {
        if (live) setStored({ key: settledKey, hits, error: null });
      },
      (e: unknown) => {
        if (live) setStored({ key: settledKey, hits: NO_HITS, error: core.errorText(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [settledKey, revision]);

  const current = stored !== null && stored.key === key ? stored : null;
  return useMemo(
    () =>
      current
        ? { hits: current.hits, error: current.error, searching: false, searched: true }
        : { hits: NO_HITS, error: null, searching: key !== "", searched: false },
    [current, key],
  );
}
