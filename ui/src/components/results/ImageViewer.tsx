// The full-window photo viewer: the shown hit's picture with zoom and pan, stepping through the
// page's photos with buttons and arrow keys, and the hit's actions. The page owns which hit is
// shown; the viewer owns its zoom and whether the last step was a fast one (use-viewer.ts).

import { ChevronLeft, ChevronRight, FolderOpen, Sparkles, X } from "lucide-react";
import { Dialog } from "radix-ui";
import { useRef, type ReactNode } from "react";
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
import { usePhotoSteps, useViewerKeys, useZoom } from "./use-viewer";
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

/** The viewer's top bar: the photo's name and details, and its actions. */
function ViewerHeader({
  hit,
  subline,
  favorite,
  onToggleFavorite,
  onFindSimilar,
  toolbar,
  onClose,
}: {
  hit: SearchHit;
  subline: string;
  favorite: boolean;
  onToggleFavorite: () => void;
  onFindSimilar: () => void;
  toolbar: ReactNode;
  onClose: () => void;
}) {
  const { open, reveal } = useFileActions();
  return (
    <header className="flex items-center gap-4 px-5 py-3">
      <div className="min-w-0 flex-1">
        <Dialog.Title className="truncate text-base font-semibold">{hit.name}</Dialog.Title>
        <p className="truncate text-xs text-white/60">{subline}</p>
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <FavoriteButton
          favorite={favorite}
          onToggle={onToggleFavorite}
          className="text-white/85 hover:bg-white/10 hover:text-white"
        />
        <ViewerButton label={text.FIND_SIMILAR} onClick={onFindSimilar}>
          <Sparkles aria-hidden="true" />
        </ViewerButton>
        {toolbar}
        <ViewerButton label={text.SHOW_IN_FOLDER} onClick={() => void reveal(hit.id)}>
          <FolderOpen aria-hidden="true" />
        </ViewerButton>
        <Button
          variant="secondary"
          size="sm"
          onClick={() => void open(hit.id)}
          className="mx-1 bg-white/10 text-white hover:bg-white/20 hover:text-white"
        >
          {text.OPEN}
        </Button>
        <ViewerButton label={text.CLOSE} onClick={onClose}>
          <X aria-hidden="true" />
        </ViewerButton>
      </div>
    </header>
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
  const { open } = useFileActions();
  const steps = usePhotoSteps(hits, hit, onNavigate);
  const zoom = useZoom(hit?.id ?? null);
  const onKeyDown = useViewerKeys({ shown: hit, steps, zoom, open, onToggleFavorite, onKey });
  const stageRef = useRef<HTMLDivElement | null>(null);
  const fullUrl = useSettledUrl(hit?.available ? assetUrl(hit.path) : null, steps.fast);
  const { nav, photos } = steps;
  if (!hit || !nav) return <Dialog.Root open={false} />;
  const shown = hit;

  const close = (next: boolean) => {
    if (next) return;
    steps.settle();
    onOpenChange(false);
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
          <ViewerHeader
            hit={shown}
            subline={subline.join(" · ")}
            favorite={favorite}
            onToggleFavorite={() => onToggleFavorite(shown)}
            onFindSimilar={() => {
              close(false);
              onFindSimilar(shown);
            }}
            toolbar={toolbar}
            onClose={() => close(false)}
          />
          <div className="relative flex min-h-0 flex-1 flex-col px-20 pb-8">
            <ViewerStage
              hit={shown}
              fullUrl={fullUrl}
              zoom={zoom.zoom}
              onZoom={zoom.setZoom}
              stageRef={stageRef}
              layer={
                typeof pictureLayer === "function" ? pictureLayer(zoom.zoom.scale) : pictureLayer
              }
            />
            {overlay}
            <StepButton
              label={text.PREVIOUS_PHOTO}
              side="left"
              target={nav.previous}
              onStep={steps.step}
            />
            <StepButton
              label={text.NEXT_PHOTO}
              side="right"
              target={nav.next}
              onStep={steps.step}
            />
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
