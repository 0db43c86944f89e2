// The favorites page: the window's favourites (the most recently added first) or a text search
// among them, with its own search field, scope, sort and view. Hits whose heart was turned off
// in this window leave the page at once and come back with an Undo, without a new search.

import { Heart, SearchX } from "lucide-react";
import { useMemo, useState } from "react";
import type { Filters, SearchHit, SearchRequest } from "../core";
import { useLibraryRevision } from "../state/app-state";
import { SearchField } from "../components/SearchField";
import { Spinner } from "../components/ui/spinner";
import { filterByScope, sortHits } from "../lib/hits";
import { SORT_ORDERS, type Scope, type SortOrder } from "../lib/search-options";
import { HitPreviews } from "../components/results/HitPreviews";
import type { ResultActions } from "../components/results/result-actions";
import { ResultView, type ResultViewMode } from "../components/results/ResultView";
import { SortViewControl } from "../components/results/SortViewControl";
import { ScopeChips } from "../components/ScopeChips";
import { useSearchResults } from "../state/use-search-results";
import { useFavoriteChanges } from "./favorites";
import * as text from "./favorites-page-text";
import { favoriteState } from "./pending-changes";

const FAVORITE_SORTS = SORT_ORDERS.map((s) =>
  s.value === "relevance" ? { ...s, label: text.RECENTLY_ADDED } : s,
);

export const FAVORITES_LIMIT = 5000;
const FAVORITES_ONLY: Filters = { favoritesOnly: true };

function EmptyPanel({ favorites, message }: { favorites: boolean; message: string | null }) {
  const Icon = favorites ? SearchX : Heart;
  return (
    <div className="tile flex flex-col items-center gap-2 px-6 py-12 text-center">
      <Icon aria-hidden="true" className="size-8 text-muted-foreground" />
      <p className="font-medium">{favorites ? text.NO_MATCHES : text.NO_FAVORITES}</p>
      <p className="text-sm text-muted-foreground">
        {message ?? (favorites ? text.TRY_ANOTHER : text.SELECT_THE_HEART)}
      </p>
    </div>
  );
}

export function FavoritesView({ actions }: { actions: ResultActions }) {
  const libraryRevision = useLibraryRevision();
  const changes = useFavoriteChanges();
  const [query, setQuery] = useState("");
  const [scope, setScope] = useState<Scope>("all");
  const [sort, setSort] = useState<SortOrder>("relevance");
  const [view, setView] = useState<ResultViewMode>("grid");
  const [previewed, setPreviewed] = useState<SearchHit | null>(null);

  const blank = query.trim() === "";
  const request = useMemo<SearchRequest>(
    () => (blank ? { type: "favorites" } : { type: "text", query }),
    [blank, query],
  );
  const outcome = useSearchResults(
    request,
    FAVORITES_ONLY,
    true,
    libraryRevision,
    blank ? FAVORITES_LIMIT : undefined,
  );
  const kept = useMemo(
    () => outcome.hits.filter((hit) => favoriteState(changes, hit)),
    [outcome.hits, changes],
  );
  const shown = useMemo(() => sortHits(filterByScope(kept, scope), sort), [kept, scope, sort]);

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 px-6 py-8">
      <header className="flex flex-wrap items-end justify-between gap-3">
        <div className="min-w-0">
          <h1 className="text-3xl font-semibold tracking-tight">{text.TITLE}</h1>
          <p className="text-sm text-muted-foreground">
            {blank && outcome.searched && outcome.error === null
              ? text.favoriteCount(kept.length)
              : text.DESCRIPTION}
          </p>
        </div>
        <SortViewControl
          sorts={FAVORITE_SORTS}
          sort={sort}
          onSortChange={setSort}
          view={view}
          onViewChange={setView}
        />
      </header>
      <div className="flex flex-wrap items-center gap-3">
        <SearchField
          value={query}
          onChange={setQuery}
          label={text.SEARCH_FAVORITES}
          clearLabel={text.CLEAR_SEARCH}
          className="h-10 w-full max-w-md"
        />
        <ScopeChips scope={scope} onScopeChange={setScope} />
      </div>
      {!outcome.searched ? (
        <div
          role="status"
          aria-label={text.LOADING}
          className="tile grid place-items-center px-6 py-16"
        >
          <Spinner className="size-6 text-muted-foreground" />
        </div>
      ) : shown.length > 0 ? (
        <ResultView hits={shown} view={view} onPreview={setPreviewed} actions={actions} />
      ) : (
        <EmptyPanel favorites={!blank || kept.length > 0} message={outcome.error} />
      )}
      <HitPreviews previewed={previewed} hits={shown} onChange={setPreviewed} actions={actions} />
    </div>
  );
}
