// The preview the core prepares for a video hit. Every request takes the next number; only the
// latest request's answer is kept, and a kept answer counts only for the hit and moment it was
// asked for. A preview without a picture is asked for again as a short clip.

import { useCallback, useEffect, useRef, useState } from "react";
import { prepareVideoPreview, type SearchHit, type VideoPreview } from "../../core";
import { playsHevc } from "./media";

type Previewed = Pick<SearchHit, "id" | "timeMs">;

interface Stored {
  id: number;
  timeMs: number | null;
  answer: VideoPreview | null;
  number: number;
  forced: boolean;
  failed: boolean;
}

export type PreviewState =
  | { status: "preparing" }
  /** `request` tells answers apart, so that a player is made anew for each. */
  | { status: "ready"; preview: VideoPreview; request: number }
  | { status: "failed" };

export function useVideoPreview(hit: Previewed | null): {
  state: PreviewState;
  /** The player decoded no picture, or could not play the preview. */
  noPicture: () => void;
} {
  const counter = useRef(0);
  const [stored, setStored] = useState<Stored | null>(null);

  const request = useCallback((target: Previewed, force: boolean) => {
    const number = ++counter.current;
    const keep = (answer: VideoPreview | null) => {
      if (number !== counter.current) return;
      const { id, timeMs } = target;
      setStored({ id, timeMs, answer, number, forced: force, failed: answer === null });
    };
    prepareVideoPreview(target.id, target.timeMs, force, playsHevc()).then(keep, () => keep(null));
  }, []);

  const id = hit?.id;
  const timeMs = hit?.timeMs ?? null;
  useEffect(() => {
    if (id !== undefined) request({ id, timeMs }, false);
  }, [id, timeMs, request]);

  const current = stored !== null && stored.id === id && stored.timeMs === timeMs ? stored : null;
  const noPicture = useCallback(() => {
    if (!current || current.answer === null || id === undefined) return;
    // A forced request already asked for a clip; asking again would only repeat the answer.
    if (current.answer.clip || current.forced) {
      setStored({ ...current, failed: true });
    } else {
      setStored(null);
      request({ id, timeMs }, true);
    }
  }, [current, id, timeMs, request]);

  let state: PreviewState = { status: "preparing" };
  if (current?.failed) state = { status: "failed" };
  else if (current?.answer)
    state = { status: "ready", preview: current.answer, request: current.number };
  return { state, noPicture };
}
