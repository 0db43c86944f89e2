// The faces waiting for a yes or no: one person's, or everybody's when no person is given (the
// command then gets no `personId`). Reloaded whenever the person, the switch or the people
// revision change; an answer to older inputs is dropped, and a failure is the empty queue.

import { useEffect, useState } from "react";
import * as core from "../core";
import type { ReviewItem } from "../core";

const NONE: ReviewItem[] = [];

export function useReviewQueue(
  personId: number | undefined,
  enabled: boolean,
  revision: number,
): ReviewItem[] {
  const [stored, setStored] = useState<{ person: number | undefined; items: ReviewItem[] } | null>(
    null,
  );

  useEffect(() => {
    if (!enabled || !core.inShell()) return;
    let live = true;
    core.reviewQueue(personId).then(
      (items) => live && setStored({ person: personId, items }),
      () => live && setStored({ person: personId, items: NONE }),
    );
    return () => {
      live = false;
    };
  }, [personId, enabled, revision]);

  if (!enabled || stored === null || stored.person !== personId) return NONE;
  // Until a new revision is answered the last queue stays, so a dialog does not flicker shut.
  return stored.items;
}
