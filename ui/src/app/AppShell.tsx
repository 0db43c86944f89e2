// The application frame around every page of the main window: the start screen until the first
// load settles, then the header with the window controls and navigation, the settings notice,
// the library recovery screen, the results sidebar and the drop-a-photo overlay.

import type { ReactNode } from "react";
import { useLocation } from "react-router";
import { useSearch } from "../search/search";
import { SearchForm } from "../search/SearchForm";
import { usePhotoInput } from "../search/use-photo-input";
import { useReady, useRecovery } from "../state/app-state";
import { routePath } from "./route-path";
import { DropOverlay } from "./shell/DropOverlay";
import { Header } from "./shell/Header";
import { LibraryRecovery } from "./shell/LibraryRecovery";
import { ResultsSidebar } from "./shell/ResultsSidebar";
import { SettingsNotice } from "./shell/SettingsNotice";
import { StartScreen } from "./shell/StartScreen";
import { useSidebar } from "./shell/use-sidebar";

export function AppShell({ children }: { children: ReactNode }) {
  const path = routePath(useLocation().pathname);
  const ready = useReady();
  const recovery = useRecovery();
  const { hasQuery, step } = useSearch();
  const photos = ready && step === "ready";
  const searching = path === "/" && hasQuery;
  const results = photos && searching;
  const dropping = usePhotoInput(photos);
  const sidebar = useSidebar(results);

  if (!ready) return <StartScreen />;

  const page =
    recovery?.index && path !== "/settings" ? <LibraryRecovery index={recovery.index} /> : children;

  return (
    <div className="flex h-screen overflow-hidden">
      {results && <div aria-hidden="true" className="results-backdrop" />}
      {results && <ResultsSidebar sidebar={sidebar} />}
      <div className="flex min-w-0 flex-1 flex-col">
        <Header
          results={results ? { toggleSidebar: sidebar.narrow ? sidebar.toggle : null } : undefined}
          middle={searching ? <SearchForm compact /> : null}
        />
        <main className="min-h-0 flex-1 overflow-y-auto">
          {recovery?.settings && <SettingsNotice recovery={recovery} />}
          {page}
        </main>
      </div>
      {dropping && <DropOverlay />}
    </div>
  );
}
