// A round face crop over the initials of the person's name, which show while the picture
// loads, when it fails, and when there is none.

import { Avatar } from "radix-ui";
import { assetUrl, type FaceCrop } from "../core";
import { initials } from "../lib/initials";
import { cn } from "./ui/cn";

export interface FaceAvatarProps {
  crop: FaceCrop | null;
  name: string | null;
  className?: string;
}

// The classes are joined, not merged: a caller's size replaces the default instead of competing
// with it in the style sheet's order.
const sized = (className = "") =>
  /(^|\s)size-/.test(className) ? className : cn("size-10", className);

export function FaceAvatar({ crop, name, className }: FaceAvatarProps) {
  return (
    <Avatar.Root
      className={cn(
        "inline-flex shrink-0 items-center justify-center overflow-hidden rounded-full bg-muted select-none",
        sized(className),
      )}
    >
      {crop && <Avatar.Image src={assetUrl(crop)} alt="" className="size-full object-cover" />}
      <Avatar.Fallback className="text-sm font-medium text-muted-foreground">
        {initials(name)}
      </Avatar.Fallback>
    </Avatar.Root>
  );
}
