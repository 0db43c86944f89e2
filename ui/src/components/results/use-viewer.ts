// The photo viewer's state, apart from its markup: stepping through the page's photos (and
// whether the last step was a fast one), the zoom of the shown photo, and what each key does.

import { useMemo, useState, type KeyboardEvent } from "react";
import type { SearchHit } from "../../core";
import { neighbours, NO_ZOOM, type Neighbours, type Zoom } from "./viewer-math";

export interface PhotoSteps {
  /** The page's photos, the ones the viewer steps through. */
  photos: readonly SearchHit[];
  /** The shown hit's place and neighbours among them; null while nothing is shown. */
  nav: Neighbours<SearchHit> | null;
  /** Whether the last step was a fast one (a held arrow key). */
  fast: boolean;
  step: (target: SearchHit, fast?: boolean) => void;
  /** Forgets a fast step, as closing the viewer does. */
  settle: () => void;
}

export function usePhotoSteps(
  hits: readonly SearchHit[],
  hit: SearchHit | null,
  onNavigate: (hit: SearchHit) => void,
): PhotoSteps {
  const photos = useMemo(() => hits.filter((h) => h.kind === "image"), [hits]);
  // Where the shown photo was, so that a step from one that left the list starts there.
  const [remembered, setRemembered] = useState(0);
  const [fast, setFast] = useState(false);
  const nav = hit ? neighbours(photos, hit, remembered) : null;
  const index = nav?.index ?? null;
  if (index !== null && index !== remembered) setRemembered(index);
  return {
    photos,
    nav,
    fast,
    step: (target, isFast = false) => {
      setFast(isFast);
      onNavigate(target);
    },
    settle: () => setFast(false),
  };
}

export interface ZoomOf {
  zoom: Zoom;
  setZoom: (zoom: Zoom) => void;
  reset: () => void;
}

/** The zoom of the photo with `id`: a photo stepped to starts unzoomed. */
export function useZoom(id: number | null): ZoomOf {
  const [zoomOf, setZoomOf] = useState<{ id: number; zoom: Zoom } | null>(null);
  return {
    zoom: zoomOf !== null && zoomOf.id === id ? zoomOf.zoom : NO_ZOOM,
    setZoom: (zoom) => {
      if (id !== null) setZoomOf({ id, zoom });
    },
    reset: () => setZoomOf(null),
  };
}

// Keys on these keep their own meaning (Enter activates the control itself).
const CONTROLS = "button, a, input, textarea, select, [role^='menuitem']";

/**
 * The viewer's keys: the arrows step (a repeated one fast), Enter opens the photo, 0 resets
 * the zoom and F toggles the favourite. `onKey` sees every key first; one it prevents, or one
 * with a modifier, does nothing more, and other repeated keys nothing at all.
 */
export function useViewerKeys({
  shown,
  steps,
  zoom,
  open,
  onToggleFavorite,
  onKey,
}: {
  shown: SearchHit | null;
  steps: PhotoSteps;
  zoom: ZoomOf;
  open: (fileId: number) => Promise<boolean>;
  onToggleFavorite: (hit: SearchHit) => void;
  onKey?: (e: KeyboardEvent<HTMLDivElement>) => void;
}): (e: KeyboardEvent<HTMLDivElement>) => void {
  return (e) => {
    onKey?.(e);
    const { nav } = steps;
    if (!shown || !nav || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      const target = e.key === "ArrowLeft" ? nav.previous : nav.next;
      if (target) steps.step(target, e.repeat);
      return;
    }
    if (e.repeat) {
      e.preventDefault();
      return;
    }
    const onControl = e.target instanceof Element && e.target.closest(CONTROLS) !== null;
    if (e.key === "Enter" && !onControl) {
      e.preventDefault();
      void open(shown.id);
    } else if (e.key === "0") {
      zoom.reset();
    } else if (e.key === "f" || e.key === "F") {
      onToggleFavorite(shown);
    }
  };
}
