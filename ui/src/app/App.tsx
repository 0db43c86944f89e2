import { useEffect, type ComponentType } from "react";
import { Route, Routes, useLocation } from "react-router";
import { AboutPage } from "../pages/AboutPage";
import { DuplicatesPage } from "../pages/DuplicatesPage";
import { FavoritesPage } from "../pages/FavoritesPage";
import { HealthPage } from "../pages/HealthPage";
import { NotFoundPage } from "../pages/NotFoundPage";
import { PeoplePage } from "../pages/PeoplePage";
import { PersonPage } from "../pages/PersonPage";
import { PrivacyPage } from "../pages/PrivacyPage";
import { QuickPage } from "../pages/QuickPage";
import { SearchPage } from "../pages/SearchPage";
import { SettingsPage } from "../pages/SettingsPage";
import { SupportPage } from "../pages/SupportPage";
import { TermsPage } from "../pages/TermsPage";
import { ROUTES, titleOf } from "../routes";
import { RootLayout } from "./RootLayout";
import { routePath } from "./route-path";

const PAGES: Record<string, ComponentType> = {
  "/": SearchPage,
  "/quick": QuickPage,
  "/favorites": FavoritesPage,
  "/people": PeoplePage,
  "/people/view": PersonPage,
  "/duplicates": DuplicatesPage,
  "/health": HealthPage,
  "/settings": SettingsPage,
  "/about": AboutPage,
  "/support": SupportPage,
  "/privacy": PrivacyPage,
  "/terms": TermsPage,
};

function DocumentTitle() {
  const { pathname } = useLocation();
  useEffect(() => {
    document.title = titleOf(routePath(pathname));
  }, [pathname]);
  return null;
}

export function App() {
  return (
    <RootLayout>
      <DocumentTitle />
      <Routes>
        {ROUTES.map(({ path }) => {
          const Page = PAGES[path];
          return <Route key={path} path={path} element={<Page />} />;
        })}
        <Route path="*" element={<NotFoundPage />} />
      </Routes>
    </RootLayout>
  );
}
