// The heart of a result: its name and tooltip say what pressing it does, it is pressed (and
// filled in rose) while the hit is a favourite. A tile may ask for it to stay transparent
// unless the hit is a favourite and show it on hover or focus itself. Whoever shows it holds
// the mark and changes it.

import { Heart } from "lucide-react";
import { Tooltip } from "radix-ui";
import { cn } from "../ui/cn";
import { favoriteLabel } from "./results-text";

export function FavoriteButton({
  favorite,
  onToggle,
  hideUnlessFavorite = false,
  className,
}: {
  favorite: boolean;
  onToggle: () => void;
  hideUnlessFavorite?: boolean;
  className?: string;
}) {
  const label = favoriteLabel(favorite);
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={label}
          aria-pressed={favorite}
          onClick={(e) => {
            e.stopPropagation();
            onToggle();
          }}
          className={cn(
            "grid size-8 shrink-0 place-items-center rounded-full transition-opacity hover:bg-accent",
            favorite ? "text-rose-500" : "text-muted-foreground hover:text-foreground",
            hideUnlessFavorite && !favorite && "opacity-0 focus-visible:opacity-100",
            className,
          )}
        >
          <Heart aria-hidden="true" className={cn("size-4", favorite && "fill-current")} />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          sideOffset={6}
          className="z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background"
        >
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
