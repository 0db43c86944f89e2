import { useEffect, useRef, useState } from "react";
import { errorText, onDragDrop, stagePastedImage } from "../../core";
import { PASTED_IMAGE_NAME, useSearch } from "../../search/search";
import { showError } from "../toaster";
import { dropOutcome, isPhotoPaste, readClipboardImage } from "./photo-input";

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

/** While `active`, a pasted picture is staged and its path handed to `onPicture`. */
export function usePhotoPaste(active: boolean, onPicture: (path: string) => void): void {
  const latest = useRef(onPicture);
  useEffect(() => {
    latest.current = onPicture;
  }, [onPicture]);

  useEffect(() => {
    if (!active) return;
    const onPaste = (e: ClipboardEvent) => {
      if (!isPhotoPaste(e.clipboardData)) return;
      e.preventDefault();
      void (async () => {
        try {
          const image = await readClipboardImage();
          if (image !== null) latest.current(await stagePastedImage(image));
        } catch (err) {
          showError(errorText(err));
        }
      })();
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, [active]);
}
