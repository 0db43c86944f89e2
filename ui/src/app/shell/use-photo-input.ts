import { useEffect, useState } from "react";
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

  useEffect(() => {
    if (!active) return;
    const pending = onDragDrop((e) => {
      setDragging(e.type === "enter" || e.type === "over");
      if (e.type !== "drop") return;
      const outcome = dropOutcome(e.paths);
      if ("error" in outcome) showError(outcome.error);
      else searchByImage(outcome.path, outcome.name);
    });
    return () => {
      setDragging(false);
      void pending.then((stop) => stop());
    };
  }, [active, searchByImage]);

  useEffect(() => {
    if (!active) return;
    const onPaste = (e: ClipboardEvent) => {
      if (!isPhotoPaste(e.clipboardData)) return;
      e.preventDefault();
      void (async () => {
        try {
          const image = await readClipboardImage();
          if (image === null) return;
          searchByImage(await stagePastedImage(image), PASTED_IMAGE_NAME);
        } catch (err) {
          showError(errorText(err));
        }
      })();
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, [active, searchByImage]);

  return active && dragging;
}
