import type { SearchHit } from "../core";
import { useFaceTools } from "../people/face-tagging";
import { ImageViewer } from "./ImageViewer";
import { VideoPreviewDialog } from "./VideoPreviewDialog";

/**
 * The previewed hit of a page of results: an image in the viewer (with the face tools while
 * People is on), stepping through `hits`, a video in its preview dialog; `onChange(null)` when
 * it is closed.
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
  const image = previewed?.kind === "image" ? previewed : null;
  const faceTools = useFaceTools(image, () => onChange(null));
  return (
    <>
      <ImageViewer
        hit={image}
        hits={hits}
        onNavigate={onChange}
        onOpenChange={(open) => !open && onChange(null)}
        {...faceTools}
      />
      <VideoPreviewDialog
        hit={previewed?.kind === "video" ? previewed : null}
        onOpenChange={(open) => !open && onChange(null)}
      />
    </>
  );
}
