import { useEffect, useRef, useState } from "react";
import { onDragDrop } from "../core";
import { PASTED_IMAGE_NAME, useSearch } from "./search";
import { showError } from "../state/toaster";
import { dropOutcome } from "../lib/photo-input";
import { usePhotoPaste } from "../state/use-photo-paste";

/**
 * Dropped and pasted photos start an image search while `active`; answers whether the drop
 * overlay is to be shown.
 */
export function usePhotoInput(active: boolean): boolean {
  const { searchByImage } = useSearch();
  const [dragging, setDragging] = useState(false);
  // The subscriptions stay put across route changes; they reach the current search through this.
  const search = useRef(searchByImage);
  useEffect(() => {
    search.current = searchByImage;
  }, [searchByImage]);

  useEffect(() => {
    if (!active) return;
    const pending = onDragDrop((e) => {
      setDragging(e.type === "enter" || e.type === "over");
      if (e.type !== "drop") return;
      const outcome = dropOutcome(e.paths);
      if ("error" in outcome) showError(outcome.error);
      else search.current(outcome.path, outcome.name);
    });
    return () => {
      setDragging(false);
      void pending.then((stop) => stop());
    };
  }, [active]);

  usePhotoPaste(active, (path) => search.current(path, PASTED_IMAGE_NAME));

  return active && dragging;
}
