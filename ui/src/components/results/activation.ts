// What activating a hit does: a previewable hit (an image, or a video whose file is reachable)
// opens the page's preview; any other hit opens the file. Its accessible name says which.

import { useCallback } from "react";
import type { SearchHit } from "../../core";
import { useFileActions } from "../../state/use-file-actions";
import * as text from "./results-text";

type Activatable = Pick<SearchHit, "kind" | "available" | "name">;

export function isPreviewable(hit: Activatable): boolean {
  return hit.kind === "image" || (hit.kind === "video" && hit.available);
}

export function activationLabel(hit: Activatable): string {
  if (!isPreviewable(hit)) return text.open(hit.name);
  return hit.kind === "video" ? text.play(hit.name) : text.view(hit.name);
}

export function useActivate(onPreview: (hit: SearchHit) => void): (hit: SearchHit) => void {
  const { open } = useFileActions();
  return useCallback(
    (hit) => {
      if (isPreviewable(hit)) onPreview(hit);
      else void open(hit.id);
    },
    [onPreview, open],
  );
}
