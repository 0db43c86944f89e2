// The search box, large on the start page and compact in the window header. The search runs
// while typing; submitting the form (Enter) sends the same search again.

import { ArrowRight, Camera, Image, Search, Sparkles, X } from "lucide-react";
import { Tooltip } from "radix-ui";
import * as core from "../core";
import { useIndexing } from "../state/app-state";
import { guarded } from "../state/guarded";
import { indexedTotal } from "../lib/library-status";
import { cn } from "../components/ui/cn";
import { ScopeChips } from "../components/ScopeChips";
import { useSearch, type SearchReference } from "./search";
import * as text from "./search-text";

function ReferenceChip({
  reference,
  onClear,
}: {
  reference: SearchReference;
  onClear: () => void;
}) {
  const Icon = reference.type === "image" ? Image : Sparkles;
  return (
    <span className="inline-flex min-w-0 shrink items-center gap-1.5 rounded-full bg-accent py-1 pr-1 pl-2.5 text-sm text-accent-foreground">
      <Icon aria-hidden="true" className="size-3.5 shrink-0" />
      <span className="truncate">{text.LIKE + reference.name}</span>
      <button
        type="button"
        aria-label={text.CLEAR_REFERENCE}
        onClick={onClear}
        className="grid size-5 shrink-0 place-items-center rounded-full hover:bg-background/60"
      >
        <X aria-hidden="true" className="size-3" />
      </button>
    </span>
  );
}

function PhotoButton({ onPicked }: { onPicked: (path: string) => void }) {
  const pick = async () => {
    const picked = await guarded(core.pickPhoto);
    if (picked.ok && picked.value !== null) onPicked(picked.value);
  };
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={text.SEARCH_BY_PHOTO}
          onClick={() => void pick()}
          className="grid size-9 shrink-0 place-items-center rounded-full text-muted-foreground hover:bg-accent hover:text-accent-foreground"
        >
          <Camera aria-hidden="true" className="size-4" />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          sideOffset={6}
          className="z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background"
        >
          {text.SEARCH_BY_PHOTO}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function SearchForm({ compact = false }: { compact?: boolean }) {
  const {
    query,
    reference,
    scope,
    step,
    setQuery,
    repeatSearch,
    clearReference,
    searchByImage,
    setScope,
  } = useSearch();
  const { index } = useIndexing();
  const ready = step === "ready";
  return (
    <div
      className={cn("flex w-full flex-col items-center", compact ? "max-w-2xl" : "max-w-3xl gap-4")}
    >
      <form
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          repeatSearch();
        }}
        className={cn(
          "glass-strong flex w-full items-center gap-2 rounded-full shadow-sm",
          compact ? "h-10 px-3" : "h-16 pr-2 pl-5 shadow-lg",
        )}
      >
        <Search aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
        {reference && <ReferenceChip reference={reference} onClear={clearReference} />}
        <input
          autoFocus
          type="text"
          aria-label={text.SEARCH_LABEL}
          value={query}
          placeholder={reference ? text.PLACEHOLDER_WITH_REFERENCE : text.PLACEHOLDER}
          onChange={(e) => setQuery(e.target.value)}
          className={cn(
            "min-w-0 flex-1 bg-transparent outline-none placeholder:text-muted-foreground",
            compact ? "text-sm" : "text-lg",
          )}
        />
        {compact && query !== "" && (
          <button
            type="button"
            aria-label={text.CLEAR_SEARCH}
            onClick={() => setQuery("")}
            className="grid size-7 shrink-0 place-items-center rounded-full text-muted-foreground hover:bg-accent"
          >
            <X aria-hidden="true" className="size-4" />
          </button>
        )}
        {ready && <PhotoButton onPicked={(path) => searchByImage(path)} />}
        {!compact && (
          <button
            type="submit"
            aria-label={text.SEARCH_LABEL}
            className="grid size-11 shrink-0 place-items-center rounded-full bg-primary text-primary-foreground hover:bg-primary/90"
          >
            <ArrowRight aria-hidden="true" className="size-5" />
          </button>
        )}
      </form>
      {!compact && (
        <>
          <ScopeChips scope={scope} onScopeChange={setScope} />
          {ready && (
            <p className="text-sm text-muted-foreground">
              {text.readyCaption(indexedTotal(index))}
            </p>
          )}
        </>
      )}
    </div>
  );
}
