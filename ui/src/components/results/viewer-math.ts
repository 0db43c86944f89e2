// The photo viewer's geometry: the navigation among a page's photos, the picture box's aspect
// ratio and fit, and zoom and pan with their clamps. Positions are relative to the stage centre.

import type { SearchHit } from "../../core";

export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface Zoom {
  scale: number;
  x: number;
  y: number;
}

export const NO_ZOOM: Zoom = { scale: 1, x: 0, y: 0 };
export const MIN_SCALE = 1;
export const MAX_SCALE = 4;
export const CLICK_SCALE = 2;
export const DRAG_THRESHOLD = 4;
const WHEEL_RATE = -0.0015;

/** A scale of 1 or less is no zoom; otherwise the picture's edges may not come into the stage. */
export function clampZoom(zoom: Zoom, picture: Size, stage: Size): Zoom {
  if (zoom.scale <= MIN_SCALE) return NO_ZOOM;
  const limit = (picturePx: number, stagePx: number) =>
    Math.max(0, (picturePx * zoom.scale - stagePx) / 2);
  const clamp = (v: number, l: number) => Math.min(l, Math.max(-l, v));
  return {
    scale: zoom.scale,
    x: clamp(zoom.x, limit(picture.width, stage.width)),
    y: clamp(zoom.y, limit(picture.height, stage.height)),
  };
}

/** Scales to `scale` (held to 1..4) keeping the picture point under `p` where it is. */
export function zoomAbout(zoom: Zoom, scale: number, p: Point, picture: Size, stage: Size): Zoom {
  const next = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
  const ratio = next / zoom.scale;
  const moved = { scale: next, x: p.x - (p.x - zoom.x) * ratio, y: p.y - (p.y - zoom.y) * ratio };
  return clampZoom(moved, picture, stage);
}

export function wheelZoom(zoom: Zoom, deltaY: number, p: Point, picture: Size, stage: Size): Zoom {
  return zoomAbout(zoom, zoom.scale * Math.exp(WHEEL_RATE * deltaY), p, picture, stage);
}

/** A click that did not drag: back to 1× when zoomed in, else 2× about the click. */
export function clickZoom(zoom: Zoom, p: Point, picture: Size, stage: Size): Zoom {
  return zoomAbout(zoom, zoom.scale > MIN_SCALE ? MIN_SCALE : CLICK_SCALE, p, picture, stage);
}

/**
 * The zoom while dragging from `atPress` by `movement`, or null while it is no drag: at 1×, or
 * before the pointer has moved 4 pixels (`started` says a drag is already under way).
 */
export function dragZoom(
  atPress: Zoom,
  movement: Point,
  picture: Size,
  stage: Size,
  started = false,
): Zoom | null {
  if (atPress.scale <= MIN_SCALE) return null;
  if (!started && Math.hypot(movement.x, movement.y) < DRAG_THRESHOLD) return null;
  const moved = { scale: atPress.scale, x: atPress.x + movement.x, y: atPress.y + movement.y };
  return clampZoom(moved, picture, stage);
}

/** Natural size of the loaded full picture, else of the loaded thumbnail, else the hit's, else 4:3. */
export function pictureRatio(
  full: Size | null,
  thumb: Size | null,
  hit: Pick<SearchHit, "width" | "height">,
): number {
  for (const size of [full, thumb, { width: hit.width ?? 0, height: hit.height ?? 0 }]) {
    if (size && size.width > 0 && size.height > 0) return size.width / size.height;
  }
  return 4 / 3;
}

export function fitBox(ratio: number, stage: Size): Size {
  const width = Math.max(0, Math.min(stage.width, ratio * stage.height));
  return { width, height: width / ratio };
}

export interface Neighbours<H> {
  /** Place in the list, counted from 0, or null when the hit is not in it. */
  index: number | null;
  previous: H | null;
  next: H | null;
}

/**
 * Previous and next photo of `shown` among `photos`. A hit that has left the list steps from
 * where it was (`remembered`): previous is the entry before that place, next the one now in it.
 */
export function neighbours<H extends { id: number }>(
  photos: readonly H[],
  shown: H,
  remembered: number,
): Neighbours<H> {
  const found = photos.findIndex((h) => h.id === shown.id);
  const at = (i: number) => (i >= 0 && i < photos.length ? photos[i] : null);
  if (found >= 0) return { index: found, previous: at(found - 1), next: at(found + 1) };
  const place = Math.min(Math.max(remembered, 0), photos.length);
  return { index: null, previous: at(place - 1), next: at(place) };
}
