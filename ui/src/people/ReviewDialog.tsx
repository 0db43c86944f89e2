// The suggested faces and their yes/no answers: the dialog over a whole queue, and the strip of
// one person's first faces on the person page. Every answer goes through the people actions, so
// the queue reloads; the dialog closes itself once the queue is empty.

import { Check, X } from "lucide-react";
import { useEffect, useState } from "react";
import type { ReviewItem } from "../core";
import { FaceAvatar } from "../components/FaceAvatar";
import { Button } from "../components/ui/button";
import { usePeople } from "./people";
import { PeopleDialog } from "./PeopleDialog";
import {
  NOT_THIS_PERSON,
  REVIEW,
  REVIEW_ALL,
  REVIEW_TEXT,
  reviewCount,
  reviewQuestion,
  yesLabel,
} from "./people-text";
import { withName } from "../components/person-name";

const STRIP_FACES = 6;

function ReviewFace({ item, ask }: { item: ReviewItem; ask: boolean }) {
  const { answerReview } = usePeople();
  return (
    <li className="grid justify-items-center gap-1.5 text-center">
      <FaceAvatar crop={item.crop} name={item.personName} className="size-16" />
      {ask && (
        <p className="text-xs text-muted-foreground">{withName(reviewQuestion, item.personName)}</p>
      )}
      <div className="flex gap-1.5">
        <Button
          variant="outline"
          size="icon"
          className="size-8 rounded-full"
          aria-label={yesLabel(item.personName)}
          title={yesLabel(item.personName)}
          onClick={() => void answerReview(item.faceId, item.personId, true)}
        >
          <Check aria-hidden="true" />
        </Button>
        <Button
          variant="outline"
          size="icon"
          className="size-8 rounded-full"
          aria-label={NOT_THIS_PERSON}
          title={NOT_THIS_PERSON}
          onClick={() => void answerReview(item.faceId, item.personId, false)}
        >
          <X aria-hidden="true" />
        </Button>
      </div>
    </li>
  );
}

export function ReviewDialog({
  faces,
  open,
  onOpenChange,
  personName,
}: {
  faces: readonly ReviewItem[];
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Given on the person page (where it may be null); absent for everybody's queue. */
  personName?: string | null;
}) {
  const empty = faces.length === 0;
  useEffect(() => {
    if (open && empty) onOpenChange(false);
  }, [open, empty, onOpenChange]);
  const everybody = personName === undefined;
  return (
    <PeopleDialog
      open={open && !empty}
      onOpenChange={onOpenChange}
      title={everybody ? REVIEW : withName(reviewQuestion, personName)}
      text={REVIEW_TEXT}
    >
      <ul className="grid max-h-[60vh] grid-cols-3 gap-4 overflow-y-auto py-1 sm:grid-cols-4">
        {faces.map((item) => (
          <ReviewFace key={item.faceId} item={item} ask={everybody} />
        ))}
      </ul>
    </PeopleDialog>
  );
}

export function ReviewStrip({
  faces,
  personName,
}: {
  faces: readonly ReviewItem[];
  personName: string | null;
}) {
  const [open, setOpen] = useState(false);
  if (faces.length === 0) return null;
  const question = reviewQuestion(personName);
  return (
    <section aria-label={question} className="tile grid gap-3 p-4">
      <div className="flex flex-wrap items-baseline justify-between gap-2">
        <h2 className="font-semibold">{withName(reviewQuestion, personName)}</h2>
        <p className="text-sm text-muted-foreground">{reviewCount(faces.length)}</p>
      </div>
      <ul className="flex flex-wrap gap-4">
        {faces.slice(0, STRIP_FACES).map((item) => (
          <ReviewFace key={item.faceId} item={item} ask={false} />
        ))}
      </ul>
      {faces.length > STRIP_FACES && (
        <Button
          variant="outline"
          size="sm"
          className="justify-self-start"
          onClick={() => setOpen(true)}
        >
          {REVIEW_ALL}
        </Button>
      )}
      <ReviewDialog faces={faces} open={open} onOpenChange={setOpen} personName={personName} />
    </section>
  );
}
