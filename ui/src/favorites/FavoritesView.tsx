// The favorites page: the window's favourites (the most recently added first) or a text search
// among them, with its own search field, scope, sort and view. Hits whose heart was turned off
// in this window leave the page at once and come back with an Undo, without a new search.

import { Heart, SearchX } from "lucide-react";
import { useMemo, useState } from "react";
import type { Filters, SearchHit, SearchRequest } from "../core";
import { useLibraryRevision } from "../state/app-state";
import { FeaturePage, MessageCard } from "../components/FeaturePage";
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
  // With none shown: whether the search or the scope left them out, rather than there being none.
  const filteredOut = !blank || kept.length > 0;

  return (
    <FeaturePage
      title={text.TITLE}
      description={
        blank && outcome.searched && outcome.error === null
          ? text.favoriteCount(kept.length)
          : text.DESCRIPTION
      }
      tools={
        <SortViewControl
          sorts={FAVORITE_SORTS}
          sort={sort}
          onSortChange={setSort}
          view={view}
          onViewChange={setView}
        />
      }
    >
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
        <MessageCard
          icon={filteredOut ? SearchX : Heart}
          title={filteredOut ? text.NO_MATCHES : text.NO_FAVORITES}
          text={outcome.error ?? (filteredOut ? text.TRY_ANOTHER : text.SELECT_THE_HEART)}
        />
      )}
      <HitPreviews previewed={previewed} hits={shown} onChange={setPreviewed} actions={actions} />
    </FeaturePage>
  );
}
