import type { SearchHit } from "../../core";
import { ImageViewer } from "./ImageViewer";
import type { ResultActions, ViewerToolsProvider } from "./result-actions";
import { VideoPreviewDialog } from "./VideoPreviewDialog";

const NO_TOOLS: ViewerToolsProvider = ({ children }) => children({});

/**
 * The previewed hit of a page of results: an image in the viewer (with the page's further
 * viewer tools), stepping through `hits`, a video in its preview dialog; `onChange(null)` when
 * it is closed.
 */
export function HitPreviews({
  previewed,
  hits,
  onChange,
  actions,
}: {
  previewed: SearchHit | null;
  hits: readonly SearchHit[];
  onChange: (hit: SearchHit | null) => void;
  actions: ResultActions;
}) {
  const image = previewed?.kind === "image" ? previewed : null;
  const { favorites, onFindSimilar, ViewerTools = NO_TOOLS } = actions;
  return (
    <>
      <ViewerTools hit={image} onClose={() => onChange(null)}>
        {(tools) => (
          <ImageViewer
            hit={image}
            hits={hits}
            onNavigate={onChange}
            onOpenChange={(open) => !open && onChange(null)}
            favorite={image !== null && favorites.isFavorite(image)}
            onToggleFavorite={favorites.toggle}
            onFindSimilar={onFindSimilar}
            {...tools}
          />
        )}
      </ViewerTools>
      <VideoPreviewDialog
        hit={previewed?.kind === "video" ? previewed : null}
        onOpenChange={(open) => !open && onChange(null)}
        onFindSimilar={onFindSimilar}
      />
    </>
  );
}
