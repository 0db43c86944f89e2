// The full-window photo viewer: the shown hit's picture with zoom and pan, stepping through the
// page's photos with buttons and arrow keys, and the hit's actions. The page owns which hit is
// shown; the viewer owns its zoom and whether the last step was a fast one.

import { ChevronLeft, ChevronRight, FolderOpen, Sparkles, X } from "lucide-react";
import { Dialog } from "radix-ui";
import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { assetUrl, type SearchHit } from "../../core";
import { Button } from "../ui/button";
import { cn } from "../ui/cn";
import { FavoriteButton } from "./FavoriteButton";
import { formatDateTime } from "../../lib/format";
import { metaLine } from "../../lib/hits";
import { useFileActions } from "../../state/use-file-actions";
import type { ViewerTools } from "./result-actions";
import * as text from "./results-text";
import { useSettledUrl } from "./use-settled-url";
import { neighbours, NO_ZOOM, type Zoom } from "./viewer-math";
import { ViewerButton } from "./ViewerButton";
import { ViewerStage } from "./ViewerStage";

export interface ImageViewerProps extends ViewerTools {
  hit: SearchHit | null;
  hits: readonly SearchHit[];
  onNavigate: (hit: SearchHit) => void;
  onOpenChange: (open: boolean) => void;
  /** Whether the shown hit is a favourite; the F key and the heart ask to change it. */
  favorite: boolean;
  onToggleFavorite: (hit: SearchHit) => void;
  onFindSimilar: (hit: SearchHit) => void;
}

// Keys on these keep their own meaning (Enter activates the control itself).
const CONTROLS = "button, a, input, textarea, select, [role^='menuitem']";

function StepButton({
  label,
  side,
  target,
  onStep,
}: {
  label: string;
  side: "left" | "right";
  target: SearchHit | null;
  onStep: (hit: SearchHit) => void;
}) {
  const Icon = side === "left" ? ChevronLeft : ChevronRight;
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={target === null}
      onClick={() => target && onStep(target)}
      className={cn(
        "absolute top-1/2 z-10 grid size-11 -translate-y-1/2 place-items-center rounded-full bg-white/10 text-white backdrop-blur hover:bg-white/20",
        side === "left" ? "left-4" : "right-4",
        target === null && "invisible",
      )}
    >
      <Icon aria-hidden="true" className="size-6" />
    </button>
  );
}

export function ImageViewer({
  hit,
  hits,
  onNavigate,
  onOpenChange,
  favorite,
  onToggleFavorite,
  onFindSimilar,
  toolbar,
  pictureLayer,
  overlay,
  onKey,
  onEscape,
}: ImageViewerProps) {
  const { open, reveal } = useFileActions();
  const photos = useMemo(() => hits.filter((h) => h.kind === "image"), [hits]);
  const [remembered, setRemembered] = useState(0);
  const [fast, setFast] = useState(false);
  const [zoomOf, setZoomOf] = useState<{ id: number; zoom: Zoom } | null>(null);
  const stageRef = useRef<HTMLDivElement | null>(null);

  const nav = hit ? neighbours(photos, hit, remembered) : null;
  const index = nav?.index ?? null;
  if (index !== null && index !== remembered) setRemembered(index);

  const fullUrl = useSettledUrl(hit?.available ? assetUrl(hit.path) : null, fast);
  if (!hit || !nav) return <Dialog.Root open={false} />;
  const shown = hit;
  const zoom = zoomOf?.id === shown.id ? zoomOf.zoom : NO_ZOOM;

  const close = (next: boolean) => {
    if (next) return;
    setFast(false);
    onOpenChange(false);
  };
  const step = (target: SearchHit, isFast = false) => {
    setFast(isFast);
    onNavigate(target);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    onKey?.(e);
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      const target = e.key === "ArrowLeft" ? nav.previous : nav.next;
      if (target) step(target, e.repeat);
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
      setZoomOf(null);
    } else if (e.key === "f" || e.key === "F") {
      onToggleFavorite(shown);
    }
  };

  const subline = [formatDateTime(shown.modified), metaLine(shown)];
  if (nav.index !== null && photos.length > 1) {
    subline.push(text.position(nav.index + 1, photos.length));
  }
  return (
    <Dialog.Root open onOpenChange={close}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-[#040a07]/96" />
        <Dialog.Content
          aria-describedby={undefined}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            stageRef.current?.focus();
          }}
          onKeyDown={onKeyDown}
          onEscapeKeyDown={(e) => {
            if (onEscape?.()) e.preventDefault();
          }}
          className="dark fixed inset-0 z-50 flex flex-col text-white outline-none"
        >
          <header className="flex items-center gap-4 px-5 py-3">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="truncate text-base font-semibold">{shown.name}</Dialog.Title>
              <p className="truncate text-xs text-white/60">{subline.join(" · ")}</p>
            </div>
            <div className="flex shrink-0 items-center gap-1">
              <FavoriteButton
                favorite={favorite}
                onToggle={() => onToggleFavorite(shown)}
                className="text-white/85 hover:bg-white/10 hover:text-white"
              />
              <ViewerButton
                label={text.FIND_SIMILAR}
                onClick={() => {
                  close(false);
                  onFindSimilar(shown);
                }}
              >
                <Sparkles aria-hidden="true" />
              </ViewerButton>
              {toolbar}
              <ViewerButton label={text.SHOW_IN_FOLDER} onClick={() => void reveal(shown.id)}>
                <FolderOpen aria-hidden="true" />
              </ViewerButton>
              <Button
                variant="secondary"
                size="sm"
                onClick={() => void open(shown.id)}
                className="mx-1 bg-white/10 text-white hover:bg-white/20 hover:text-white"
              >
                {text.OPEN}
              </Button>
              <ViewerButton label={text.CLOSE} onClick={() => close(false)}>
                <X aria-hidden="true" />
              </ViewerButton>
            </div>
          </header>
          <div className="relative flex min-h-0 flex-1 flex-col px-20 pb-8">
            <ViewerStage
              hit={shown}
              fullUrl={fullUrl}
              zoom={zoom}
              onZoom={(next) => setZoomOf({ id: shown.id, zoom: next })}
              stageRef={stageRef}
              layer={typeof pictureLayer === "function" ? pictureLayer(zoom.scale) : pictureLayer}
            />
            {overlay}
            <StepButton
              label={text.PREVIOUS_PHOTO}
              side="left"
              target={nav.previous}
              onStep={step}
            />
            <StepButton label={text.NEXT_PHOTO} side="right" target={nav.next} onStep={step} />
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
