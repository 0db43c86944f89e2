// The quick list: one row per shown hit with its thumbnail or kind icon, name, snippet or meta
// line and moment. The active row follows the mouse and stays scrolled into view.

import { Play } from "lucide-react";
import { useEffect, useRef } from "react";
import * as core from "../core";
import type { SearchHit } from "../core";
import { cn } from "../components/ui/cn";
import { fileKindLook } from "../lib/file-kind";
import { metaLine, momentLabel } from "../lib/hits";
import * as text from "./quick-text";

export const rowId = (index: number) => `quick-result-${index}`;

function Thumbnail({ hit }: { hit: SearchHit }) {
  if (hit.thumb !== null) {
    return (
      <img
        src={hit.thumb.startsWith("data:") ? hit.thumb : core.assetUrl(hit.thumb)}
        alt=""
        className="size-11 shrink-0 rounded-md object-cover"
      />
    );
  }
  const { icon: Icon, className } = fileKindLook(hit);
  return (
    <span className="grid size-11 shrink-0 place-items-center rounded-md bg-muted">
      <Icon aria-hidden="true" className={cn("size-5", className)} />
    </span>
  );
}

function Row({
  hit,
  index,
  active,
  onActivate,
  onOpen,
}: {
  hit: SearchHit;
  index: number;
  active: boolean;
  onActivate: (index: number) => void;
  onOpen: (hit: SearchHit) => void;
}) {
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (active) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [active]);
  const moment = momentLabel(hit);
  return (
    <li
      ref={ref}
      id={rowId(index)}
      role="option"
      aria-selected={active}
      onMouseMove={() => onActivate(index)}
      onClick={() => onOpen(hit)}
      className={cn(
        "flex cursor-default items-center gap-3 rounded-lg px-2 py-1.5",
        active && "bg-accent text-accent-foreground",
        !hit.available && "opacity-55",
      )}
    >
      <Thumbnail hit={hit} />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium">{hit.name}</span>
        <span className="block truncate text-xs text-muted-foreground">
          {hit.snippet ?? metaLine(hit)}
        </span>
      </span>
      {moment !== null && (
        <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground tabular-nums">
          <Play aria-hidden="true" className="size-3" />
          {moment}
        </span>
      )}
    </li>
  );
}

export function QuickResults({
  hits,
  active,
  onActivate,
  onOpen,
}: {
  hits: readonly SearchHit[];
  active: number;
  onActivate: (index: number) => void;
  onOpen: (hit: SearchHit) => void;
}) {
  return (
    <ul role="listbox" aria-label={text.RESULTS} className="flex flex-col gap-0.5 p-2">
      {hits.map((hit, index) => (
        <Row
          key={hit.id}
          hit={hit}
          index={index}
          active={index === active}
          onActivate={onActivate}
          onOpen={onOpen}
        />
      ))}
    </ul>
  );
}
