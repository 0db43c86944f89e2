// A dialog that plays a video hit at its best moment through the preview the core prepares:
// the blurred thumbnail while preparing, then the player, or a note with "Open" when the video
// cannot play here.

import { Film, FolderOpen, Sparkles } from "lucide-react";
import { Dialog } from "radix-ui";
import { useRef } from "react";
import { mediaUrl, type SearchHit } from "../../core";
import { Button } from "../ui/button";
import { metaLine, momentLabel } from "../../lib/hits";
import { useFileActions } from "../../state/use-file-actions";
import { thumbUrl } from "./media";
import * as text from "./results-text";
import { useVideoPreview } from "./use-video-preview";

export interface VideoPreviewDialogProps {
  hit: SearchHit | null;
  onOpenChange: (open: boolean) => void;
  onFindSimilar: (hit: SearchHit) => void;
}

export function videoDescription(hit: SearchHit): string {
  const moment = momentLabel(hit);
  const at = hit.moments ? text.AT : text.BEST_MATCH_AT;
  return (moment ? `${at} ${moment} · ` : "") + metaLine(hit);
}

export function VideoPreviewDialog({ hit, onOpenChange, onFindSimilar }: VideoPreviewDialogProps) {
  const { state, noPicture } = useVideoPreview(hit);
  const { open, reveal } = useFileActions();
  const player = useRef<HTMLVideoElement | null>(null);
  if (!hit) return <Dialog.Root open={false} />;
  const shown = hit;
  const thumb = thumbUrl(shown.thumb);
  const clip = state.status === "ready" && state.preview.clip;
  const openFile = () => {
    player.current?.pause();
    void open(shown.id);
  };

  return (
    <Dialog.Root open onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/70" />
        <Dialog.Content className="glass-overlay fixed top-1/2 left-1/2 z-50 flex w-[min(56rem,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl p-5 shadow-2xl">
          <div className="min-w-0">
            <Dialog.Title className="truncate text-lg font-semibold">{shown.name}</Dialog.Title>
            <Dialog.Description className="truncate text-sm text-muted-foreground">
              {videoDescription(shown)}
            </Dialog.Description>
          </div>
          <div className="relative grid aspect-video w-full place-items-center overflow-hidden rounded-xl bg-black">
            {state.status === "preparing" && (
              <>
                {thumb && (
                  <img
                    src={thumb}
                    alt=""
                    className="absolute inset-0 size-full scale-105 object-cover opacity-40 blur-md"
                  />
                )}
                <span className="relative rounded-full bg-black/60 px-3 py-1 text-sm text-white">
                  {text.PREPARING_PREVIEW}
                </span>
              </>
            )}
            {state.status === "ready" && (
              <>
                <video
                  key={state.request}
                  ref={player}
                  src={mediaUrl(state.preview.path)}
                  controls
                  autoPlay
                  className="absolute inset-0 size-full"
                  onLoadedMetadata={(e) => {
                    const video = e.currentTarget;
                    if (video.videoWidth === 0) noPicture();
                    else video.currentTime = state.preview.startMs / 1000;
                  }}
                  onError={noPicture}
                />
                {clip && (
                  <span className="absolute top-3 left-3 rounded-full bg-black/60 px-2.5 py-0.5 text-xs font-medium text-white">
                    {text.SHORT_PREVIEW}
                  </span>
                )}
              </>
            )}
            {state.status === "failed" && (
              <div className="flex flex-col items-center gap-3 text-center text-white">
                <Film aria-hidden="true" className="size-10 text-white/60" />
                <p className="text-sm">{text.CANT_PLAY}</p>
                <Button variant="secondary" size="sm" onClick={openFile}>
                  {text.OPEN}
                </Button>
              </div>
            )}
          </div>
          <footer className="flex flex-wrap items-center justify-end gap-2">
            {clip && (
              <p className="mr-auto text-sm text-muted-foreground">{text.OPEN_PLAYS_FULL}</p>
            )}
            <Button
              variant="outline"
              size="sm"
              onClick={() => {
                onOpenChange(false);
                onFindSimilar(shown);
              }}
            >
              <Sparkles aria-hidden="true" />
              {text.FIND_SIMILAR}
            </Button>
            <Button variant="outline" size="sm" onClick={() => void reveal(shown.id)}>
              <FolderOpen aria-hidden="true" />
              {text.SHOW_IN_FOLDER}
            </Button>
            <Button size="sm" onClick={openFile}>
              {text.OPEN}
            </Button>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
