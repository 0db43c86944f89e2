// The hits of a page, each with its name and meta line. Activating a previewable hit (an image,
// or a video whose file is available) previews it; "Find similar" starts a similar search.

import { Sparkles } from "lucide-react";
import type { SearchHit } from "../core";
import { cn } from "../components/ui/cn";
import { metaLine } from "../lib/hits";

export type ResultViewMode = "grid" | "list";

export interface ResultViewProps {
  hits: readonly SearchHit[];
  view: ResultViewMode;
  onPreview: (hit: SearchHit) => void;
  onFindSimilar: (hit: SearchHit) => void;
}

export function ResultView({ hits, view, onPreview, onFindSimilar }: ResultViewProps) {
  return (
    <ul
      className={cn(
        "grid gap-3",
        view === "grid" ? "grid-cols-2 sm:grid-cols-3 xl:grid-cols-4" : "grid-cols-1",
      )}
    >
      {hits.map((hit) => (
        <li key={hit.id} className="tile flex items-start gap-2 p-3">
          <button type="button" onClick={() => onPreview(hit)} className="min-w-0 flex-1 text-left">
            <span className="block truncate text-sm font-medium">{hit.name}</span>
            <span className="block truncate text-xs text-muted-foreground">{metaLine(hit)}</span>
          </button>
          <button
            type="button"
            aria-label="Find similar"
            title="Find similar"
            onClick={() => onFindSimilar(hit)}
            className="grid size-7 shrink-0 place-items-center rounded-md text-muted-foreground hover:bg-accent"
          >
            <Sparkles aria-hidden="true" className="size-4" />
          </button>
        </li>
      ))}
    </ul>
  );
}
