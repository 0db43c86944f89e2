// The people page: the library's people as tiles, named ones first, with a selection to merge,
// a switch for hidden people and the everybody review queue. The selection and the switch live
// here and reset when the user leaves the page.

import { Check } from "lucide-react";
import { useState, type MouseEvent } from "react";
import { Link } from "react-router";
import type { PersonSummary } from "../core";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FaceAvatar } from "../components/FaceAvatar";
import { IndexingStatusStrip } from "../components/IndexingStatusStrip";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { PersonName } from "../components/person-name";
import { cn } from "../components/ui/cn";
import { Switch } from "../components/settings/controls";
import { usePeople } from "./people";
import { LoadingCard, PeopleCard } from "./PeopleCard";
import { PeopleGate } from "./PeopleGate";
import {
  CLEAR_SELECTION,
  DESCRIPTION,
  LOADING,
  MERGE,
  MERGE_TEXT,
  NO_PEOPLE,
  NO_PEOPLE_TEXT,
  REVIEW,
  SHOW_HIDDEN,
  TITLE,
  UNNAMED,
  UNNAMED_PERSON,
  countsText,
  displayName,
  mergeTitle,
  peopleCount,
  personUrl,
  selectLabel,
  selectedText,
  selectionMergeOrder,
  toggleSelection,
  visiblePeople,
} from "./people-text";
import { ReviewDialog } from "./ReviewDialog";
import { useReviewQueue } from "./use-review-queue";

function PersonTile({
  person,
  selected,
  selecting,
  onToggle,
}: {
  person: PersonSummary;
  selected: boolean;
  selecting: boolean;
  onToggle: () => void;
}) {
  // While a selection exists a click on a face adds or removes it instead of opening the person.
  const onAvatarClick = (e: MouseEvent) => {
    if (!selecting) return;
    e.preventDefault();
    onToggle();
  };
  return (
    <li className="group grid justify-items-center gap-1 text-center">
      <div className="relative">
        <Link
          to={personUrl(person.id)}
          aria-label={person.name ?? UNNAMED_PERSON}
          onClick={onAvatarClick}
          className="block rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring"
        >
          <FaceAvatar
            crop={person.cover}
            name={person.name}
            className={cn(
              "size-24 text-xl sm:size-28",
              person.hidden && "opacity-60",
              selected && "ring-4 ring-primary ring-offset-2 ring-offset-background",
            )}
          />
        </Link>
        {person.reviewCount > 0 && (
          <Badge className="pointer-events-none absolute right-0 bottom-0 bg-primary text-primary-foreground">
            {REVIEW}
          </Badge>
        )}
        <button
          type="button"
          role="checkbox"
          aria-checked={selected}
          aria-label={selectLabel(person.name)}
          onClick={onToggle}
          className={cn(
            "absolute top-0 left-0 grid size-7 place-items-center rounded-full border-2 border-white bg-black/40 text-white shadow transition-opacity focus-visible:opacity-100",
            selected && "bg-primary",
            selecting ? "opacity-100" : "opacity-0 group-hover:opacity-100",
          )}
        >
          {selected && <Check aria-hidden="true" className="size-4" />}
        </button>
      </div>
      <p
        className={cn(
          "max-w-full truncate font-medium",
          person.name === null && "text-muted-foreground",
        )}
      >
        <PersonName name={displayName(person)} />
      </p>
      <p className="text-xs text-muted-foreground">{countsText(person)}</p>
    </li>
  );
}

function PeopleGrid({
  people,
  selection,
  onToggle,
}: {
  people: readonly PersonSummary[];
  selection: readonly number[];
  onToggle: (id: number) => void;
}) {
  return (
    <ul className="grid grid-cols-2 gap-6 sm:grid-cols-4 lg:grid-cols-6">
      {people.map((p) => (
        <PersonTile
          key={p.id}
          person={p}
          selected={selection.includes(p.id)}
          selecting={selection.length > 0}
          onToggle={() => onToggle(p.id)}
        />
      ))}
    </ul>
  );
}

function MergeBar({
  people,
  selection,
  onClear,
}: {
  people: readonly PersonSummary[];
  selection: readonly number[];
  onClear: () => void;
}) {
  const { merge } = usePeople();
  const [asking, setAsking] = useState(false);
  if (selection.length === 0) return null;
  return (
    <div
      role="toolbar"
      aria-label={selectedText(selection.length)}
      className="glass fixed bottom-6 left-1/2 z-40 flex -translate-x-1/2 items-center gap-3 rounded-full px-5 py-2 shadow-lg"
    >
      <span className="text-sm font-medium">{selectedText(selection.length)}</span>
      <Button variant="ghost" size="sm" onClick={onClear}>
        {CLEAR_SELECTION}
      </Button>
      <Button size="sm" disabled={selection.length < 2} onClick={() => setAsking(true)}>
        {MERGE}
      </Button>
      <ConfirmDialog
        open={asking}
        onOpenChange={setAsking}
        title={mergeTitle(selection.length)}
        text={MERGE_TEXT}
        action={MERGE}
        destructive={false}
        onAction={() => {
          void merge(selectionMergeOrder(people, selection));
          onClear();
        }}
      />
    </div>
  );
}

function PeopleList() {
  const { people, revision } = usePeople();
  const [showHidden, setShowHidden] = useState(false);
  const [selection, setSelection] = useState<number[]>([]);
  const [reviewing, setReviewing] = useState(false);
  const queue = useReviewQueue(undefined, true, revision);

  if (people === null) return <LoadingCard label={LOADING} />;
  if (people.length === 0) return <PeopleCard title={NO_PEOPLE} text={NO_PEOPLE_TEXT} />;

  const visible = visiblePeople(people, showHidden);
  const named = visible.filter((p) => p.name !== null);
  const unnamed = visible.filter((p) => p.name === null);
  const anyHidden = people.some((p) => p.hidden);
  const toggle = (id: number) => setSelection((s) => toggleSelection(s, id));

  return (
    <div className="grid gap-6 pb-20">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="text-sm text-muted-foreground">{peopleCount(visible.length)}</p>
        <div className="flex items-center gap-4">
          {anyHidden && (
            <label className="flex items-center gap-2 text-sm" htmlFor="people-show-hidden">
              <Switch id="people-show-hidden" checked={showHidden} onChange={setShowHidden} />
              {SHOW_HIDDEN}
            </label>
          )}
          {queue.length > 0 && (
            <Button variant="outline" size="sm" onClick={() => setReviewing(true)}>
              {REVIEW}
              <Badge className="bg-primary text-primary-foreground">{queue.length}</Badge>
            </Button>
          )}
        </div>
      </div>
      {named.length > 0 && <PeopleGrid people={named} selection={selection} onToggle={toggle} />}
      {unnamed.length > 0 && (
        <section className="grid gap-4">
          {named.length > 0 && <h2 className="text-lg font-semibold">{UNNAMED}</h2>}
          <PeopleGrid people={unnamed} selection={selection} onToggle={toggle} />
        </section>
      )}
      <MergeBar people={people} selection={selection} onClear={() => setSelection([])} />
      <ReviewDialog faces={queue} open={reviewing} onOpenChange={setReviewing} />
    </div>
  );
}

export function PeopleView() {
  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 px-6 py-8">
      <header>
        <h1 className="text-3xl font-semibold tracking-tight">{TITLE}</h1>
        <p className="text-sm text-muted-foreground">{DESCRIPTION}</p>
      </header>
      <IndexingStatusStrip />
      <PeopleGate>
        <PeopleList />
      </PeopleGate>
    </div>
  );
}
