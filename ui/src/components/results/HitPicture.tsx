// A hit's thumbnail (loaded lazily, cropped to fill; documents anchored at the top), or its kind
// icon when there is none or it fails to load.

import { useState } from "react";
import type { SearchHit } from "../../core";
import { cn } from "../ui/cn";
import { fileKindLook } from "../../lib/file-kind";
import { thumbUrl } from "./media";

export function HitPicture({
  hit,
  className,
  iconClassName,
}: {
  hit: Pick<SearchHit, "kind" | "name" | "thumb">;
  className?: string;
  iconClassName?: string;
}) {
  const url = thumbUrl(hit.thumb);
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url) {
    return (
      <img
        src={url}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onError={() => setFailed(url)}
        className={cn("size-full object-cover", hit.kind === "document" && "object-top", className)}
      />
    );
  }
  const { icon: Icon, className: color } = fileKindLook(hit);
  return (
    <span className={cn("grid size-full place-items-center bg-muted", className)}>
      <Icon aria-hidden="true" className={cn("size-8", color, iconClassName)} />
    </span>
  );
}
