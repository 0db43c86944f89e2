// The layout every page of both windows renders in: the shared-state providers, outermost first,
// around the application frame, with the toast area and the update check beside them.

import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { BackupProvider } from "../backup/backup";
import { FavoritesProvider } from "../favorites/favorites";
import { PeopleProvider } from "../people/people";
import { SearchProvider } from "../search/search";
import { UpdateNotifier } from "../updates/UpdateNotifier";
import { AppShell } from "./AppShell";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";

export function RootLayout({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <Tooltip.Provider>
        <AppStateProvider>
          <div aria-hidden className="app-backdrop pointer-events-none fixed inset-0 -z-10" />
          <FavoritesProvider>
            <BackupProvider>
              <PeopleProvider>
                <SearchProvider>
                  <AppShell>{children}</AppShell>
                </SearchProvider>
              </PeopleProvider>
            </BackupProvider>
          </FavoritesProvider>
          <UpdateNotifier />
          <Toaster />
        </AppStateProvider>
      </Tooltip.Provider>
    </ThemeProvider>
  );
}
