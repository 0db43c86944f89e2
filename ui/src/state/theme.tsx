// The colour theme store: the chosen value ("light", "dark" or "system") lives in local storage
// under `theme`, shared by both windows; the resolved value is the class of <html>. The rule that
// resolves it must stay the same as the pre-paint script in index.html.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from "react";

export type Theme = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_KEY = "theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

interface ThemeState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  resolvedTheme: ResolvedTheme;
}

const ThemeContext = createContext<ThemeState | null>(null);

function asTheme(value: string | null): Theme {
  return value === "light" || value === "dark" ? value : "system";
}

function storedTheme(): Theme {
  try {
    return asTheme(localStorage.getItem(THEME_KEY));
  } catch {
    return "system";
  }
}

function systemPrefersDark(): boolean {
  return window.matchMedia?.(DARK_QUERY).matches ?? false;
}

function applyTheme(resolved: ResolvedTheme): () => void {
  const root = document.documentElement;
  // Switching every colour at once would otherwise animate each transition on the page.
  const still = document.createElement("style");
  still.textContent = "*{transition:none!important}";
  document.head.appendChild(still);
  root.classList.remove(resolved === "dark" ? "light" : "dark");
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
  void window.getComputedStyle(document.body).opacity;
  const frame = requestAnimationFrame(() => still.remove());
  return () => {
    cancelAnimationFrame(frame);
    still.remove();
  };
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(storedTheme);
  const [systemDark, setSystemDark] = useState(systemPrefersDark);

  useEffect(() => {
    const query = window.matchMedia?.(DARK_QUERY);
    if (!query) return;
    const follow = (e: MediaQueryListEvent) => setSystemDark(e.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  useEffect(() => {
    const takeOver = (e: StorageEvent) => {
      if (e.key === THEME_KEY || e.key === null) setThemeState(storedTheme());
    };
    window.addEventListener("storage", takeOver);
    return () => window.removeEventListener("storage", takeOver);
  }, []);

  const resolvedTheme: ResolvedTheme = theme === "system" ? (systemDark ? "dark" : "light") : theme;

  useLayoutEffect(() => applyTheme(resolvedTheme), [resolvedTheme]);

  const setTheme = useCallback((value: Theme) => {
    try {
      localStorage.setItem(THEME_KEY, value);
    } catch {
      // Storage refused (private mode): the choice still holds for this page.
    }
    setThemeState(value);
  }, []);

  const state = useMemo(
    () => ({ theme, setTheme, resolvedTheme }),
    [theme, setTheme, resolvedTheme],
  );
  return <ThemeContext.Provider value={state}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error("useTheme must be used within ThemeProvider");
  return state;
}
