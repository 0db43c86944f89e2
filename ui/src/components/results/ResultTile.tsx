// One hit in the grid: its picture with the moment chip, the hover actions, the name and the
// meta line; an unreachable file's tile is greyed and names its drive.

import { FolderOpen, Play, Sparkles, UserX, type LucideIcon } from "lucide-react";
import { memo } from "react";
import type { SearchHit } from "../../core";
import { cn } from "../ui/cn";
import { FavoriteButton } from "./FavoriteButton";
import { metaLine, momentLabel } from "../../lib/hits";
import { driveLabel } from "../../lib/paths";
import { useFileActions } from "../../state/use-file-actions";
import { activationLabel, useActivate } from "./activation";
import { HitPicture } from "./HitPicture";
import * as text from "./results-text";

export interface HitActionProps {
  hit: SearchHit;
  onPreview: (hit: SearchHit) => void;
  onFindSimilar: (hit: SearchHit) => void;
  onNotThisPerson?: (hit: SearchHit) => void;
  favorite: boolean;
  onToggleFavorite: (hit: SearchHit) => void;
}

function TileAction({
  label,
  Icon,
  onClick,
}: {
  label: string;
  Icon: LucideIcon;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="grid size-8 place-items-center rounded-lg bg-black/55 text-white backdrop-blur-sm hover:bg-black/75"
    >
      <Icon aria-hidden="true" className="size-4" />
    </button>
  );
}

export const ResultTile = memo(function ResultTile({
  hit,
  onPreview,
  onFindSimilar,
  onNotThisPerson,
  favorite,
  onToggleFavorite,
}: HitActionProps) {
  const activate = useActivate(onPreview);
  const { reveal } = useFileActions();
  const moment = momentLabel(hit);
  return (
    <div
      className={cn("group relative flex flex-col gap-2", !hit.available && "opacity-55 grayscale")}
    >
      <button
        type="button"
        aria-label={activationLabel(hit)}
        onClick={() => activate(hit)}
        className="tile relative block aspect-[4/3] w-full overflow-hidden rounded-xl p-0 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
      >
        <HitPicture
          hit={hit}
          className="transition-transform duration-300 group-hover:scale-[1.03]"
        />
        {moment && (
          <span className="absolute bottom-2 left-2 inline-flex items-center gap-1 rounded-full bg-black/60 px-2 py-0.5 text-xs font-medium text-white">
            <Play aria-hidden="true" className="size-3 fill-current" />
            {moment}
          </span>
        )}
      </button>
      <div className="absolute top-2 right-2 flex gap-1.5">
        <div className="flex gap-1.5 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          <TileAction
            label={text.FIND_SIMILAR}
            Icon={Sparkles}
            onClick={() => onFindSimilar(hit)}
          />
          {onNotThisPerson && hit.faceId !== undefined && (
            <TileAction
              label={text.NOT_THIS_PERSON}
              Icon={UserX}
              onClick={() => onNotThisPerson(hit)}
            />
          )}
          <TileAction
            label={text.SHOW_IN_FOLDER}
            Icon={FolderOpen}
            onClick={() => void reveal(hit.id)}
          />
        </div>
        <FavoriteButton
          favorite={favorite}
          onToggle={() => onToggleFavorite(hit)}
          hideUnlessFavorite
          className="bg-black/45 backdrop-blur-sm group-focus-within:opacity-100 group-hover:opacity-100 hover:bg-black/65"
        />
      </div>
      <div className="min-w-0 px-0.5">
        <p className="truncate text-sm font-medium">{hit.name}</p>
        <p className="truncate text-xs text-muted-foreground">{metaLine(hit)}</p>
        {!hit.available && (
          <p className="truncate text-xs text-muted-foreground">
            {text.DISCONNECTED + driveLabel(hit.volumeLabel)}
          </p>
        )}
      </div>
    </div>
  );
});
