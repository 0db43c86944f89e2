// One person's page: back to the people, the gate, then the header, the faces to review, the
// videos the person is seen in and the person's other files, searchable by text. Everything
// below the gate is keyed on the person, so its state resets when another person opens.

import { ArrowLeft } from "lucide-react";
import { useMemo, useState } from "react";
import { Link, useSearchParams } from "react-router";
import type { Filters, PersonSummary, SearchHit, SearchRequest } from "../core";
import { SearchField } from "../components/SearchField";
import { Button } from "../components/ui/button";
import { HitPreviews } from "../components/results/HitPreviews";
import type { ResultActions } from "../components/results/result-actions";
import { ResultView, type ResultViewMode } from "../components/results/ResultView";
import { SortViewControl } from "../components/results/SortViewControl";
import { filterByScope, sortHits } from "../lib/hits";
import { ScopeChips } from "../components/ScopeChips";
import type { Scope, SortOrder } from "../lib/search-options";
import { useSearchResults } from "../state/use-search-results";
import { useLibraryRevision } from "../state/app-state";
import { usePeople } from "./people";
import { LoadingCard, PeopleCard } from "./PeopleCard";
import { PeopleGate } from "./PeopleGate";
import { PERSON, LOADING, idFromUrl, searchPlaceholder } from "./people-text";
import { PersonHeader } from "./PersonHeader";
import { PersonVideoCard } from "./PersonVideoCard";
import { ReviewStrip } from "./ReviewDialog";
import { useReviewQueue } from "./use-review-queue";

/** The person request is bounded; a text search within the person takes the core's default. */
export const PERSON_LIMIT = 5000;

const isVideoWithMoments = (hit: SearchHit) =>
  hit.kind === "video" && (hit.moments?.length ?? 0) > 0;

function PersonFiles({ person, actions }: { person: PersonSummary; actions: ResultActions }) {
  const libraryRevision = useLibraryRevision();
  const { revision, removeFace } = usePeople();
  const [query, setQuery] = useState("");
  const [scope, setScope] = useState<Scope>("all");
  const [sort, setSort] = useState<SortOrder>("newest");
  const [view, setView] = useState<ResultViewMode>("grid");
  const [previewed, setPreviewed] = useState<SearchHit | null>(null);

  const blank = query.trim() === "";
  const request = useMemo<SearchRequest>(
    () => (blank ? { type: "person", id: person.id } : { type: "text", query }),
    [blank, query, person.id],
  );
  const filters = useMemo<Filters>(() => ({ personIds: [person.id] }), [person.id]);
  const outcome = useSearchResults(
    request,
    filters,
    true,
    libraryRevision + revision,
    blank ? PERSON_LIMIT : undefined,
  );
  const sorted = useMemo(
    () => sortHits(filterByScope(outcome.hits, scope), sort),
    [outcome.hits, scope, sort],
  );
  const videos = useMemo(() => sorted.filter(isVideoWithMoments), [sorted]);
  const photos = useMemo(() => sorted.filter((h) => !isVideoWithMoments(h)), [sorted]);
  const play = (hit: SearchHit, timeMs?: number) =>
    setPreviewed(timeMs === undefined ? hit : { ...hit, timeMs });

  let body;
  if (videos.length === 0 && photos.length === 0) {
    body = outcome.searched ? (
      <PeopleCard title={PERSON.noMatches} text={outcome.error ?? PERSON.tryAnother} />
    ) : outcome.searching ? (
      <LoadingCard label={PERSON.searching} />
    ) : null;
  } else {
    body = (
      <>
        {videos.length > 0 && (
          <section aria-labelledby="person-videos" className="grid gap-3">
            <h2 id="person-videos" className="text-lg font-semibold">
              {PERSON.videos}
            </h2>
            <ul className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-3">
              {videos.map((hit) => (
                <li key={hit.id}>
                  <PersonVideoCard hit={hit} onPlay={play} />
                </li>
              ))}
            </ul>
          </section>
        )}
        {photos.length > 0 && (
          <section className="grid gap-3">
            {videos.length > 0 && <h2 className="text-lg font-semibold">{PERSON.photos}</h2>}
            <ResultView
              hits={photos}
              view={view}
              onPreview={setPreviewed}
              actions={actions}
              onNotThisPerson={
                blank
                  ? (hit) => {
                      if (hit.faceId !== undefined) void removeFace(hit.faceId);
                    }
                  : undefined
              }
            />
          </section>
        )}
      </>
    );
  }

  return (
    <>
      <div className="flex flex-wrap items-center gap-3">
        <SearchField
          value={query}
          onChange={setQuery}
          label={PERSON.searchLabel}
          placeholder={searchPlaceholder(person.name)}
          clearLabel={PERSON.clearSearch}
          className="h-10 w-full max-w-md"
        />
        <ScopeChips scope={scope} onScopeChange={setScope} />
        <div className="ml-auto">
          <SortViewControl sort={sort} onSortChange={setSort} view={view} onViewChange={setView} />
        </div>
      </div>
      {body}
      <HitPreviews previewed={previewed} hits={photos} onChange={setPreviewed} actions={actions} />
    </>
  );
}

function PersonContent({ person, actions }: { person: PersonSummary; actions: ResultActions }) {
  const { revision } = usePeople();
  const queue = useReviewQueue(person.id, true, revision);
  return (
    <div className="grid gap-6">
      <PersonHeader person={person} />
      <ReviewStrip faces={queue} personName={person.name} />
      <PersonFiles person={person} actions={actions} />
    </div>
  );
}

function PersonLookup({ actions }: { actions: ResultActions }) {
  const [params] = useSearchParams();
  const { people } = usePeople();
  const id = idFromUrl(params.get("id"));
  if (people === null) return <LoadingCard label={LOADING} />;
  const person = id === null ? undefined : people.find((p) => p.id === id);
  if (!person) {
    return (
      <PeopleCard title={PERSON.notFound} text={PERSON.notFoundText}>
        <Button variant="outline" asChild>
          <Link to="/people">{PERSON.showPeople}</Link>
        </Button>
      </PeopleCard>
    );
  }
  return <PersonContent key={person.id} person={person} actions={actions} />;
}

/** `actions`: what the person's files lend from the window's other features. */
export function PersonView({ actions }: { actions: ResultActions }) {
  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 px-6 py-8">
      <Button variant="ghost" size="sm" asChild className="self-start">
        <Link to="/people">
          <ArrowLeft aria-hidden="true" />
          {PERSON.back}
        </Link>
      </Button>
      <PeopleGate>
        <PersonLookup actions={actions} />
      </PeopleGate>
    </div>
  );
}
