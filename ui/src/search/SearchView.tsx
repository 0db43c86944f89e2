// The search page: the start page until there is a query or reference, then the results of the
// current search, filtered by scope, sorted by the page's sort and split into the hits found
// for the same person and the rest.

import { SearchX } from "lucide-react";
import { useMemo, useState } from "react";
import type { SearchHit } from "../core";
import { HitPreviews } from "../components/results/HitPreviews";
import type { ResultActions } from "../components/results/result-actions";
import { ResultView, type ResultViewMode } from "../components/results/ResultView";
import { SortViewControl } from "../components/results/SortViewControl";
import { FaceChooser } from "./FaceChooser";
import { filterByScope, sortHits } from "../lib/hits";
import type { SortOrder } from "../lib/search-options";
import { SamePersonHeader } from "./SamePersonHeader";
import { useSearch } from "./search";
import { SearchFilters, type SearchPeople } from "./SearchFilters";
import { SearchForm } from "./SearchForm";
import * as text from "./search-text";
import { chosenFace, useFaceList } from "./use-face-list";
import { IndexingStatusStrip } from "../components/IndexingStatusStrip";
import { SetupStepCard } from "../components/SetupStepCard";

function StartPage() {
  const { step } = useSearch();
  return (
    <div className="flex min-h-full flex-col px-6">
      <div className="mx-auto flex w-full max-w-3xl flex-1 flex-col items-center justify-center gap-6 py-10 text-center">
        <h1 className="text-4xl font-semibold tracking-tight sm:text-5xl">
          {text.START_TITLE[0]}
          <br />
          {text.START_TITLE[1]}
        </h1>
        <p className="max-w-xl text-muted-foreground">{text.START_TEXT}</p>
        <SearchForm />
        <div className="w-full max-w-xl text-left">
          <IndexingStatusStrip />
          {step !== "ready" && <SetupStepCard step={step} />}
        </div>
      </div>
      <footer className="flex justify-between gap-4 py-4 text-[0.7rem] tracking-widest text-muted-foreground uppercase">
        <span>{text.FOOT_LEFT}</span>
        <span>{text.FOOT_RIGHT}</span>
      </footer>
    </div>
  );
}

function NoMatches({ message }: { message: string }) {
  return (
    <div className="tile flex flex-col items-center gap-2 px-6 py-12 text-center">
      <SearchX aria-hidden="true" className="size-8 text-muted-foreground" />
      <p className="font-medium">{text.NO_MATCHES}</p>
      <p className="text-sm text-muted-foreground">{message}</p>
    </div>
  );
}

interface SearchViewProps {
  /** What the results lend from the window's other features. */
  actions: ResultActions;
  people: SearchPeople;
}

function Results({ actions, people: everyone }: SearchViewProps) {
  const search = useSearch();
  const { reference, scope, hits, error, searching, searched, dateRange, folders, people } = search;
  const peopleOn = everyone.enabled;
  const [sort, setSort] = useState<SortOrder>("relevance");
  const [view, setView] = useState<ResultViewMode>("grid");
  const [previewed, setPreviewed] = useState<SearchHit | null>(null);
  const faces = useFaceList(reference, peopleOn);

  const { samePerson, others, shown } = useMemo(() => {
    const sorted = sortHits(filterByScope(hits, scope), sort);
    const samePerson = sorted.filter((h) => h.reason === "person");
    const others = sorted.filter((h) => h.reason !== "person");
    return { samePerson, others, shown: [...samePerson, ...others] };
  }, [hits, scope, sort]);
  const count = samePerson.length + others.length;
  const filtered = dateRange !== "any" || folders !== null || (peopleOn && people.length > 0);
  const resultProps = { view, onPreview: setPreviewed, actions };

  return (
    <section aria-label={text.RESULTS_TITLE} className="flex flex-col gap-5">
      <header className="flex flex-wrap items-end justify-between gap-3">
        <div className="min-w-0">
          <h1 className="truncate text-2xl font-semibold tracking-tight">
            {reference ? text.SIMILAR_TO + reference.name : text.RESULTS_TITLE}
          </h1>
          <p className="text-sm text-muted-foreground" aria-live="polite">
            {searching ? text.SEARCHING : text.resultCount(count)}
          </p>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <SearchFilters people={everyone} />
          <SortViewControl sort={sort} onSortChange={setSort} view={view} onViewChange={setView} />
        </div>
      </header>
      {faces.length > 1 && (
        <FaceChooser faces={faces} chosen={chosenFace(reference)} onChoose={search.chooseFace} />
      )}
      {samePerson.length > 0 && (
        <>
          <SamePersonHeader hits={samePerson} />
          <ResultView hits={samePerson} {...resultProps} />
          {others.length > 0 && <h2 className="text-lg font-semibold">{text.SIMILAR_PHOTOS}</h2>}
        </>
      )}
      {others.length > 0 && <ResultView hits={others} {...resultProps} />}
      {searched && count === 0 && (
        <NoMatches message={text.noMatchesText(error, filtered, reference !== null)} />
      )}
      <HitPreviews previewed={previewed} hits={shown} onChange={setPreviewed} actions={actions} />
    </section>
  );
}

export function SearchView(props: SearchViewProps) {
  const { hasQuery, step } = useSearch();
  if (!hasQuery) return <StartPage />;
  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-4 px-6 py-6">
      <IndexingStatusStrip />
      {step === "ready" ? <Results {...props} /> : <SetupStepCard step={step} />}
    </div>
  );
}
