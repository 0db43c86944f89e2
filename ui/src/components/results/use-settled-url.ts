// The full picture's address while stepping: at once for ordinary steps, and for fast steps (a
// held arrow key) only once it has stayed the same for the settle time, so that passing photos
// are not each loaded in full.

import { useEffect, useState } from "react";

export const SETTLE_MS = 150;

export function useSettledUrl(url: string | null, fast: boolean): string | null {
  const [settled, setSettled] = useState<string | null>(null);
  useEffect(() => {
    if (!fast) return;
    const timer = setTimeout(() => setSettled(url), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [url, fast]);
  if (!fast) return url;
  return settled === url ? url : null;
}
