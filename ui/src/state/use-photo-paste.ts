import { useEffect, useRef } from "react";
import { errorText, stagePastedImage } from "../core";
import { showError } from "./toaster";
import { bytesOf, clipboardImage, imageFile, photoPaste } from "../lib/photo-input";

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
