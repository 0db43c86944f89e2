import { Copy, Heart, HeartPulse, Info, LifeBuoy, Search, Settings, Users } from "lucide-react";
import type { LucideIcon } from "lucide-react";

export interface NavEntry {
  label: string;
  to: string;
  icon: LucideIcon;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { label: "Search", to: "/", icon: Search },
  { label: "Favorites", to: "/favorites", icon: Heart },
  { label: "People", to: "/people", icon: Users },
  { label: "Duplicates", to: "/duplicates", icon: Copy },
  { label: "Library health", to: "/health", icon: HeartPulse },
  { label: "Settings", to: "/settings", icon: Settings },
  { label: "About", to: "/about", icon: Info },
  { label: "Support", to: "/support", icon: LifeBuoy },
];

/** The entries at the foot of the results sidebar. */
export const SIDEBAR_FOOT: readonly NavEntry[] = NAV_ENTRIES.filter((e) =>
  ["/favorites", "/people", "/settings", "/about"].includes(e.to),
);
