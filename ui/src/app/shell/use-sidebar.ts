import { useCallback, useEffect, useState } from "react";

const NARROW = "(max-width: 767px)";

function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => window.matchMedia?.(NARROW).matches ?? false);
  useEffect(() => {
    const query = window.matchMedia?.(NARROW);
    if (!query) return;
    const onChange = () => setNarrow(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return narrow;
}

export interface SidebarState {
  /** Up to 767 px wide the sidebar is a sheet. */
  narrow: boolean;
  expanded: boolean;
  sheetOpen: boolean;
  setSheetOpen: (open: boolean) => void;
  toggle: () => void;
}

/** The results sidebar's open state; Ctrl-B or Cmd-B toggles it while `enabled`. */
export function useSidebar(enabled: boolean): SidebarState {
  const narrow = useNarrowWindow();
  const [expanded, setExpanded] = useState(true);
  const [sheetOpen, setSheetOpen] = useState(false);
  const toggle = useCallback(() => {
    if (narrow) setSheetOpen((o) => !o);
    else setExpanded((e) => !e);
  }, [narrow]);

  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "b") {
        e.preventDefault();
        toggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled, toggle]);

  return { narrow, expanded, sheetOpen, setSheetOpen, toggle };
}
