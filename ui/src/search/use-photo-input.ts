import { useEffect, useRef, useState } from "react";
import { errorText, onDragDrop, stagePastedImage } from "../core";
import { PASTED_IMAGE_NAME, useSearch } from "./search";
import { showError } from "../state/toaster";
import { bytesOf, clipboardImage, dropOutcome, imageFile, photoPaste } from "./photo-input";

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
    const stage = async (picture: Promise<Uint8Array | null>) => {
      try {
        const bytes = await picture;
        if (bytes !== null) latest.current(await stagePastedImage(bytes));
      } catch (err) {
        showError(errorText(err));
      }
    };
    const onPaste = (e: ClipboardEvent) => {
      const from = photoPaste(e.clipboardData);
      if (from === "files") {
        // The files are readable only while the event is dispatched.
        const file = imageFile(e.clipboardData!.files);
        e.preventDefault();
        if (file !== null) void stage(bytesOf(file));
      } else if (from === "clipboard") {
        // Whether a picture or a text was pasted shows only in the clipboard read afterwards;
        // a text's own paste goes on meanwhile, and a picture's does nothing in a field.
        void stage(clipboardImage());
      }
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, [active]);
}
