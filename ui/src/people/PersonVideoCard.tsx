// A video in which the person is seen: its picture with the duration, the name and date, and a
// button per moment of the person (the first four until the rest are asked for).

import { Play } from "lucide-react";
import { useState } from "react";
import type { SearchHit } from "../core";
import { cn } from "../components/ui/cn";
import { fileKindLook } from "../lib/file-kind";
import { formatDate, formatDuration, formatTimeOfDay } from "../lib/format";
import { thumbUrl } from "../components/results/media";
import { momentsText, moreMoments, playFromLabel, playLabel, showMoreLabel } from "./people-text";

const FIRST_MOMENTS = 4;

export function PersonVideoCard({
  hit,
  onPlay,
}: {
  hit: SearchHit;
  /** Plays the video, from `timeMs` when a moment was chosen. */
  onPlay: (hit: SearchHit, timeMs?: number) => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const moments = hit.moments ?? [];
  const shown = expanded ? moments : moments.slice(0, FIRST_MOMENTS);
  const rest = moments.length - shown.length;
  const thumb = thumbUrl(hit.thumb);
  const { icon: Icon, className: iconColor } = fileKindLook(hit);
  return (
    <article
      aria-label={hit.name}
      className={cn("tile grid gap-3 p-3", !hit.available && "opacity-50 grayscale")}
    >
      <button
        type="button"
        aria-label={playLabel(hit.name)}
        onClick={() => onPlay(hit)}
        className="relative grid aspect-video w-full place-items-center overflow-hidden rounded-lg bg-muted"
      >
        {thumb ? (
          <img src={thumb} alt="" className="absolute inset-0 size-full object-cover" />
        ) : (
          <Icon aria-hidden="true" className={cn("size-10", iconColor)} />
        )}
        {hit.durationMs !== null && (
          <span className="absolute right-2 bottom-2 rounded bg-black/60 px-1.5 py-0.5 text-xs font-medium text-white">
            {formatDuration(hit.durationMs)}
          </span>
        )}
      </button>
      <div className="flex items-start gap-3">
        <div className="grid min-w-0 flex-1 gap-0.5">
          <p className="truncate font-medium">{hit.name}</p>
          <p className="text-xs text-muted-foreground">
            {formatDate(hit.modified)} · {formatTimeOfDay(hit.modified)}
          </p>
        </div>
        <button
          type="button"
          aria-label={playLabel(hit.name)}
          onClick={() => onPlay(hit)}
          className="grid size-9 shrink-0 place-items-center rounded-full bg-primary text-primary-foreground hover:bg-primary/90"
        >
          <Play aria-hidden="true" className="size-4 fill-current" />
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        <span className="inline-flex items-center gap-1.5 rounded-full bg-secondary px-2 py-0.5 text-xs font-medium">
          <span aria-hidden="true" className="size-1.5 rounded-full bg-primary" />
          {momentsText(moments.length)}
        </span>
        {shown.map((ms) => (
          <button
            key={ms}
            type="button"
            aria-label={playFromLabel(formatDuration(ms))}
            onClick={() => onPlay(hit, ms)}
            className="rounded-full border border-border px-2 py-0.5 text-xs tabular-nums hover:bg-accent"
          >
            {formatDuration(ms)}
          </button>
        ))}
        {rest > 0 && (
          <button
            type="button"
            aria-label={showMoreLabel(rest)}
            onClick={() => setExpanded(true)}
            className="rounded-full border border-border px-2 py-0.5 text-xs hover:bg-accent"
          >
            {moreMoments(rest)}
          </button>
        )}
      </div>
    </article>
  );
}
