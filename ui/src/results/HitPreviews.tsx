import type { SearchHit } from "../core";
import { ImageViewer } from "./ImageViewer";
import { VideoPreviewDialog } from "./VideoPreviewDialog";

/**
 * The previewed hit of a page of results: an image in the viewer, stepping through `hits`, a
 * video in its preview dialog; `onChange(null)` when it is closed.
 */
export function HitPreviews({
  previewed,
  hits,
  onChange,
}: {
  previewed: SearchHit | null;
  hits: readonly SearchHit[];
  onChange: (hit: SearchHit | null) => void;
}) {
  return (
    <>
      <ImageViewer
        hit={previewed?.kind === "image" ? previewed : null}
        hits={hits}
        onNavigate={onChange}
        onOpenChange={(open) => !open && onChange(null)}
      />
      <VideoPreviewDialog
        hit={previewed?.kind === "video" ? previewed : null}
        onOpenChange={(open) => !open && onChange(null)}
      />
    </>
  );
}
