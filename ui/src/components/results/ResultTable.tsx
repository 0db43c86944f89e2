// The hits of a page as a table: name with a small picture, type, size, modified date and
// location (the later columns only on wider windows), and a menu of actions per row. The table
// lays out by fixed column widths, the name column taking what is left, so that no name or
// snippet can widen it: long texts are cut with an ellipsis instead.

import { Heart, MoreHorizontal, Play } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { memo } from "react";
import type { SearchHit } from "../../core";
import { cn } from "../ui/cn";
import { formatBytes, formatDateTime } from "../../lib/format";
import { kindLabel, momentLabel } from "../../lib/hits";
import { driveLabel, fileLocation } from "../../lib/paths";
import { useFileActions } from "../../state/use-file-actions";
import { activationLabel, useActivate } from "./activation";
import { HitPicture } from "./HitPicture";
import type { FavoriteMarks } from "./result-actions";
import type { HitActionProps } from "./ResultTile";
import * as text from "./results-text";
import { menuRow } from "../ui/menu";

const ITEM = menuRow("px-2");
const COLUMN = {
  type: "hidden w-36 sm:table-cell",
  size: "hidden w-28 sm:table-cell",
  modified: "hidden w-48 lg:table-cell",
  location: "hidden w-56 xl:table-cell",
};
const CELL = "truncate px-3 text-sm text-muted-foreground";

function RowActions({
  hit,
  favorite,
  onToggleFavorite,
  onFindSimilar,
  onNotThisPerson,
}: Omit<HitActionProps, "onPreview">) {
  const { reveal } = useFileActions();
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger
        aria-label={text.actionsFor(hit.name)}
        className="grid size-8 place-items-center rounded-lg text-muted-foreground opacity-0 group-focus-within:opacity-100 group-hover:opacity-100 hover:bg-accent focus-visible:opacity-100 data-[state=open]:opacity-100"
      >
        <MoreHorizontal aria-hidden="true" className="size-4" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={4}
          className="glass-overlay z-50 min-w-44 rounded-xl p-1 shadow-lg"
        >
          <DropdownMenu.Item className={ITEM} onSelect={() => onToggleFavorite(hit)}>
            {text.favoriteLabel(favorite)}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={ITEM} onSelect={() => onFindSimilar(hit)}>
            {text.FIND_SIMILAR}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={ITEM} onSelect={() => void reveal(hit.id)}>
            {text.SHOW_IN_FOLDER}
          </DropdownMenu.Item>
          {onNotThisPerson && hit.faceId !== undefined && (
            <DropdownMenu.Item className={ITEM} onSelect={() => onNotThisPerson(hit)}>
              {text.NOT_THIS_PERSON}
            </DropdownMenu.Item>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

const Row = memo(function Row({ hit, onPreview, ...actions }: HitActionProps) {
  const activate = useActivate(onPreview);
  const moment = momentLabel(hit);
  const { favorite } = actions;
  const below =
    hit.snippet ?? (hit.available ? null : text.DISCONNECTED + driveLabel(hit.volumeLabel));
  return (
    <tr className="group border-t border-border/60 hover:bg-accent/40">
      <td className="py-2 pr-3 pl-3">
        <div className="flex min-w-0 items-center gap-3">
          <button
            type="button"
            aria-label={activationLabel(hit)}
            onClick={() => activate(hit)}
            className={cn(
              "relative size-9 shrink-0 overflow-hidden rounded-md",
              !hit.available && "opacity-55 grayscale",
            )}
          >
            <HitPicture hit={hit} iconClassName="size-4" />
            {hit.kind === "video" && (
              <span className="absolute inset-0 grid place-items-center bg-black/25 text-white">
                <Play aria-hidden="true" className="size-3.5 fill-current" />
              </span>
            )}
          </button>
          <div className="min-w-0 flex-1">
            <p className="flex items-center gap-1.5 text-sm font-medium">
              <span className="truncate">{hit.name}</span>
              {favorite && (
                <Heart
                  role="img"
                  aria-label={text.FAVORITE}
                  className="size-3.5 shrink-0 fill-rose-500 text-rose-500"
                />
              )}
            </p>
            {below && <p className="truncate text-xs text-muted-foreground">{below}</p>}
          </div>
        </div>
      </td>
      <td className={cn(COLUMN.type, CELL)}>
        {kindLabel(hit)}
        {moment && ` · ${moment}`}
      </td>
      <td className={cn(COLUMN.size, CELL)}>{formatBytes(hit.size)}</td>
      <td className={cn(COLUMN.modified, CELL)}>{formatDateTime(hit.modified)}</td>
      <td className={cn(COLUMN.location, CELL)}>{fileLocation(hit.path)}</td>
      <td className="w-12 pr-2 text-right">
        <RowActions hit={hit} {...actions} />
      </td>
    </tr>
  );
});

export function ResultTable({
  hits,
  favorites,
  ...actions
}: Omit<HitActionProps, "hit" | "favorite" | "onToggleFavorite"> & {
  hits: readonly SearchHit[];
  favorites: FavoriteMarks;
}) {
  const head = "px-3 py-2 text-left text-xs font-medium tracking-wide text-muted-foreground";
  return (
    // Positioned, so that it also clips the visually hidden label of the actions column, which
    // would otherwise widen the whole document.
    <div className="tile relative overflow-hidden rounded-xl">
      <table className="w-full table-fixed">
        <thead>
          <tr>
            <th className={cn(head, "pl-3")}>{text.COLUMNS.name}</th>
            <th className={cn(head, COLUMN.type)}>{text.COLUMNS.type}</th>
            <th className={cn(head, COLUMN.size)}>{text.COLUMNS.size}</th>
            <th className={cn(head, COLUMN.modified)}>{text.COLUMNS.modified}</th>
            <th className={cn(head, COLUMN.location)}>{text.COLUMNS.location}</th>
            <th className={cn(head, "w-12")}>
              <span className="sr-only">{text.COLUMNS.actions}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {hits.map((hit) => (
            <Row
              key={hit.id}
              hit={hit}
              favorite={favorites.isFavorite(hit)}
              onToggleFavorite={favorites.toggle}
              {...actions}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}
