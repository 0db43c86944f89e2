// The quick-search window's page: one field, at most eight results, keyboard-first. Enter opens
// the active result and hides the window; each showing of the window selects the field's text
// and keeps the last results, so typing replaces the query while Enter still opens.

import { Image, Search, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as core from "../core";
import type { Filters, SearchHit, SearchRequest } from "../core";
import { useLibraryRevision, useSetupStep } from "../state/app-state";
import { usePhotoPaste } from "../state/use-photo-paste";
import { Button } from "../components/ui/button";
import { Spinner } from "../components/ui/spinner";
import { ignoringFailure } from "../state/guarded";
import { QUICK_RESULT_LIMIT } from "../lib/search-options";
import { holdSubscriptions } from "../lib/subscriptions";
import { useFileActions } from "../state/use-file-actions";
import { useSearchResults, type SearchOutcome } from "../state/use-search-results";
import { clampActive, moveActive } from "./active-index";
import { QuickResults, rowId } from "./QuickResults";
import * as text from "./quick-text";

const NO_FILTERS: Filters = {};

function Hints() {
  return (
    <div className="flex flex-wrap items-center gap-3 text-xs text-muted-foreground">
      {text.KEY_HINTS.map(({ keys, label }) => (
        <span key={label} className="flex items-center gap-1">
          {keys.map((key) => (
            <kbd
              key={key}
              className="rounded border border-border bg-background/60 px-1.5 py-0.5 font-sans text-[0.7rem]"
            >
              {key}
            </kbd>
          ))}
          <span className="ml-0.5">{label}</span>
        </span>
      ))}
    </div>
  );
}

function Message({ children }: { children: string }) {
  return <p className="px-6 py-10 text-center text-sm text-muted-foreground">{children}</p>;
}

function ResultArea({
  ready,
  shown,
  outcome,
  idle,
  active,
  onActivate,
  onOpen,
}: {
  ready: boolean;
  shown: readonly SearchHit[];
  outcome: SearchOutcome;
  idle: boolean;
  active: number;
  onActivate: (index: number) => void;
  onOpen: (hit: SearchHit) => void;
}) {
  if (!ready) return <Message>{text.FINISH_SETUP}</Message>;
  if (shown.length > 0)
    return <QuickResults hits={shown} active={active} onActivate={onActivate} onOpen={onOpen} />;
  if (outcome.searched) return <Message>{outcome.error ?? text.NO_MATCHES}</Message>;
  if (idle) return <Message>{text.START}</Message>;
  return null;
}

export function QuickSearch() {
  const step = useSetupStep();
  const libraryRevision = useLibraryRevision();
  const files = useFileActions();
  const [query, setQuery] = useState("");
  const [stored, setActive] = useState(0);
  const [picture, setPicture] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const ready = step === "ready";

  const request = useMemo<SearchRequest>(
    () => (picture !== null ? { type: "image", path: picture } : { type: "text", query }),
    [picture, query],
  );
  const outcome = useSearchResults(request, NO_FILTERS, ready, libraryRevision, QUICK_RESULT_LIMIT);
  const shown = useMemo(() => outcome.hits.slice(0, QUICK_RESULT_LIMIT), [outcome.hits]);
  const active = clampActive(stored, shown.length);

  const type = (value: string) => {
    setQuery(value);
    setPicture(null);
    setActive(0);
  };
  const clearPicture = () => {
    setPicture(null);
    field.current?.focus();
  };
  const finish = useCallback(
    async (hit: SearchHit, reveal: boolean) => {
      if (await (reveal ? files.reveal : files.open)(hit.id)) {
        await ignoringFailure(core.hideQuickSearch);
      }
    },
    [files],
  );
  const openInMain = () =>
    void ignoringFailure(() =>
      picture !== null ? core.openImageInMain(picture) : core.openInMain(query),
    );

  usePhotoPaste(ready, (path) => {
    setQuery("");
    setActive(0);
    setPicture(path);
  });

  useEffect(() => {
    if (!core.inShell()) return;
    return holdSubscriptions([
      core.onQuickSearchShown(() => {
        setActive(0);
        setPicture(null);
        field.current?.focus();
        field.current?.select();
      }),
    ]);
  }, []);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setActive(moveActive(stored, shown.length, e.key === "ArrowDown" ? 1 : -1));
    } else if (e.key === "Enter") {
      // A focused button takes Enter for itself ("Open in Lumetra", "Clear pasted image").
      if (e.target instanceof Element && e.target.closest("button")) return;
      const hit = shown[active];
      if (hit === undefined) return;
      e.preventDefault();
      void finish(hit, e.ctrlKey || e.metaKey);
    } else if (e.key === "Escape") {
      e.preventDefault();
      void ignoringFailure(core.hideQuickSearch);
    } else if (e.key === "Backspace" && picture !== null && query === "") {
      setPicture(null);
    }
  };
  const latestKey = useRef(onKey);
  useEffect(() => {
    latestKey.current = onKey;
  });
  useEffect(() => {
    const listener = (e: KeyboardEvent) => latestKey.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  return (
    <div className="flex h-screen flex-col overflow-hidden">
      <div className="flex items-center gap-3 border-b border-border px-4 py-3">
        {outcome.searching ? (
          <Spinner className="size-5 shrink-0 text-muted-foreground" />
        ) : (
          <Search aria-hidden="true" className="size-5 shrink-0 text-muted-foreground" />
        )}
        {picture !== null && (
          <span className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-accent py-1 pr-1 pl-2.5 text-sm text-accent-foreground">
            <Image aria-hidden="true" className="size-3.5" />
            {text.PASTED_IMAGE}
            <button
              type="button"
              aria-label={text.CLEAR_PASTED_IMAGE}
              onClick={clearPicture}
              className="grid size-5 place-items-center rounded-full hover:bg-background/60"
            >
              <X aria-hidden="true" className="size-3" />
            </button>
          </span>
        )}
        <input
          ref={field}
          autoFocus
          type="text"
          aria-label={text.SEARCH}
          aria-activedescendant={shown.length > 0 ? rowId(active) : undefined}
          placeholder={picture !== null ? text.PLACEHOLDER_WITH_PICTURE : text.PLACEHOLDER}
          value={query}
          onChange={(e) => type(e.target.value)}
          className="min-w-0 flex-1 bg-transparent text-lg outline-none placeholder:text-muted-foreground"
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <ResultArea
          ready={ready}
          shown={shown}
          outcome={outcome}
          idle={query.trim() === "" && picture === null}
          active={active}
          onActivate={setActive}
          onOpen={(hit) => void finish(hit, false)}
        />
      </div>
      <footer className="flex items-center justify-between gap-3 border-t border-border px-4 py-2">
        <Hints />
        <Button variant="outline" size="sm" onClick={openInMain}>
          {text.OPEN_IN_LUMETRA}
        </Button>
      </footer>
    </div>
  );
}
