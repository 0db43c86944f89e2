// The layout every page of both windows renders in: the shared-state providers each window uses,
// outermost first, around its page, with the toast area and the update check beside them. The
// quick-search window (/quick) gets its page alone, with the core's state and the toasts; the main
// window adds the favourites, backup, people and search state and the application frame.

import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { useLocation } from "react-router";
import { BackupProvider } from "../backup/backup";
import { FavoritesProvider, useFavorites } from "../favorites/favorites";
import { PeopleProvider } from "../people/people";
import { SearchProvider } from "../search/search";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import { UpdateNotifier } from "../updates/UpdateNotifier";
import { AppShell } from "./AppShell";
import { routePath } from "./route-path";

export function RootLayout({ children }: { children: ReactNode }) {
  const quick = routePath(useLocation().pathname) === "/quick";
  return (
    <ThemeProvider>
      <AppStateProvider>
        <div aria-hidden className="app-backdrop pointer-events-none fixed inset-0 -z-10" />
        {quick ? children : <MainWindow>{children}</MainWindow>}
        <UpdateNotifier quick={quick} />
        <Toaster />
      </AppStateProvider>
    </ThemeProvider>
  );
}

// A restore replaces the library, so the heart changes made in this window no longer apply.
function Backup({ children }: { children: ReactNode }) {
  const { forgetChanges } = useFavorites();
  return <BackupProvider onLibraryReplaced={forgetChanges}>{children}</BackupProvider>;
}

/** The main window's own state, outermost first, around `children`. */
export function MainWindowState({ children }: { children: ReactNode }) {
  return (
    <FavoritesProvider>
      <Backup>
        <PeopleProvider>
          <SearchProvider>{children}</SearchProvider>
        </PeopleProvider>
      </Backup>
    </FavoritesProvider>
  );
}

function MainWindow({ children }: { children: ReactNode }) {
  return (
    <Tooltip.Provider>
      <MainWindowState>
        <AppShell>{children}</AppShell>
      </MainWindowState>
    </Tooltip.Provider>
  );
}
