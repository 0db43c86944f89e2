// The viewer's picture: the thumbnail at once, the full picture fading in over it once loaded,
// zoom by wheel and click, pan by dragging while zoomed in. The zoom is held by the viewer (it
// resets it per hit and from the keyboard); the stage element stays across hits so that it
// keeps the focus while stepping.

import { Image as ImageIcon } from "lucide-react";
import { useRef, useState, type PointerEvent, type ReactNode, type RefObject } from "react";
import type { SearchHit } from "../../core";
import { cn } from "../ui/cn";
import { Spinner } from "../ui/spinner";
import { driveLabel } from "../../lib/paths";
import { thumbUrl } from "./media";
import * as text from "./results-text";
import { useElementSize } from "./use-element-size";
import {
  clickZoom,
  dragZoom,
  fitBox,
  MIN_SCALE,
  pictureRatio,
  wheelZoom,
  type Point,
  type Size,
  type Zoom,
} from "./viewer-math";

interface Press {
  start: Point;
  zoom: Zoom;
  dragged: boolean;
}

export interface ViewerStageProps {
  hit: SearchHit;
  /** The full picture's address to load now, or null (unreachable file, or still settling). */
  fullUrl: string | null;
  zoom: Zoom;
  onZoom: (zoom: Zoom) => void;
  stageRef: RefObject<HTMLDivElement | null>;
  /** Drawn over the picture at the current zoom. */
  layer?: ReactNode;
}

const naturalSize = (img: HTMLImageElement): Size => ({
  width: img.naturalWidth,
  height: img.naturalHeight,
});

export function ViewerStage({ hit, fullUrl, zoom, onZoom, stageRef, layer }: ViewerStageProps) {
  const stage = useElementSize(stageRef);
  const [thumbLoaded, setThumbLoaded] = useState<{ url: string; size: Size } | null>(null);
  const [full, setFull] = useState<{ url: string; size: Size | null; failed: boolean } | null>(
    null,
  );
  const [dragging, setDragging] = useState(false);
  const press = useRef<Press | null>(null);

  const thumb = thumbUrl(hit.thumb);
  const thumbSize = thumbLoaded !== null && thumbLoaded.url === thumb ? thumbLoaded.size : null;
  const fullLoaded = full !== null && full.url === fullUrl && full.size !== null;
  const settledDone = full !== null && full.url === fullUrl && (full.size !== null || full.failed);
  const box = fitBox(pictureRatio(fullLoaded ? full.size : null, thumbSize, hit), stage);

  const relative = (e: { clientX: number; clientY: number }): Point => {
    const rect = stageRef.current!.getBoundingClientRect();
    return { x: e.clientX - rect.left - rect.width / 2, y: e.clientY - rect.top - rect.height / 2 };
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    press.current = { start: { x: e.clientX, y: e.clientY }, zoom, dragged: false };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p) return;
    const movement = { x: e.clientX - p.start.x, y: e.clientY - p.start.y };
    const next = dragZoom(p.zoom, movement, box, stage, p.dragged);
    if (!next) return;
    if (!p.dragged) setDragging(true);
    p.dragged = true;
    onZoom(next);
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p) return;
    press.current = null;
    setDragging(false);
    if (!p.dragged) onZoom(clickZoom(zoom, relative(e), box, stage));
  };

  const zoomedIn = zoom.scale > MIN_SCALE;
  const cursor = !zoomedIn ? "zoom-in" : dragging ? "grabbing" : "grab";
  return (
    <div
      ref={stageRef}
      role="group"
      tabIndex={0}
      aria-label={hit.name + text.STAGE_HINT}
      className="relative grid min-h-0 flex-1 touch-none place-items-center overflow-hidden outline-none select-none"
      style={{ cursor }}
      onWheel={(e) => onZoom(wheelZoom(zoom, e.deltaY, relative(e), box, stage))}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        press.current = null;
        setDragging(false);
      }}
    >
      <div
        className={cn(
          "relative ease-out",
          !dragging && "transition-transform duration-150",
          !hit.available && "opacity-50 grayscale",
        )}
        style={{
          width: box.width,
          height: box.height,
          transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})`,
        }}
      >
        {thumb ? (
          <img
            key={thumb}
            src={thumb}
            alt=""
            draggable={false}
            onLoad={(e) => setThumbLoaded({ url: thumb, size: naturalSize(e.currentTarget) })}
            className="absolute inset-0 size-full object-contain"
          />
        ) : (
          <span className="absolute inset-0 grid place-items-center rounded-lg bg-white/5">
            <ImageIcon aria-hidden="true" className="size-12 text-muted-foreground" />
          </span>
        )}
        {fullUrl && (
          <img
            key={fullUrl}
            src={fullUrl}
            alt={hit.name}
            decoding="async"
            draggable={false}
            onLoad={(e) =>
              setFull({ url: fullUrl, size: naturalSize(e.currentTarget), failed: false })
            }
            onError={() => setFull({ url: fullUrl, size: null, failed: true })}
            className={cn(
              "absolute inset-0 size-full object-contain transition-opacity duration-200",
              fullLoaded ? "opacity-100" : "opacity-0",
            )}
          />
        )}
        {layer}
      </div>
      {hit.available && !settledDone && (
        <Spinner className="absolute right-4 bottom-4 size-5 text-white/70" />
      )}
      {!hit.available && (
        <p className="absolute inset-x-0 bottom-8 text-center text-sm font-medium text-white">
          {text.connectToOpen(driveLabel(hit.volumeLabel))}
        </p>
      )}
    </div>
  );
}
