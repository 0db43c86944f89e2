import { cn } from "./cn";

// What every dropdown panel of the pages shares: its frame and the look of the rows in it.
// Callers add the panel's layer and width, and the rows' padding.
export const MENU_PANEL =
  "rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg";
export const MENU_ROW =
  "flex cursor-default items-center gap-2 rounded-md py-1.5 text-sm outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground";

export const menuPanel = (placement: string) => cn(placement, MENU_PANEL);
export const menuRow = (padding: string) => cn(MENU_ROW, padding);
