// The quick search section: the global shortcut and staying in the tray when the window closes.

import { useRecovery, useSettings } from "../state/app-state";
import { Section, Select, SettingRow, Switch } from "../components/settings/controls";
import { QUICK_SEARCH, SHORTCUTS, SHORTCUT_OFF, WINDOW_MENU_SHORTCUT } from "./settings-text";

export function QuickSearchSettings() {
  const { settings, setQuickSearchShortcut, setKeepInTray } = useSettings();
  // Without a tray nothing could bring a hidden window back, so the shell quits on close then;
  // taken as shown until the core answers.
  const trayShown = useRecovery()?.trayShown ?? true;
  const shortcut = settings ? (settings.quickSearchShortcut ?? SHORTCUT_OFF) : SHORTCUTS[0].value;
  // A shortcut written into settings.json by hand, or the window menu's from an earlier version,
  // is none of the presets: it is listed as it is, so that the field shows the shortcut in use
  // rather than the first preset. The window menu's stays registered, as the user chose it; the
  // help says why another is better.
  const windowMenu = shortcut === WINDOW_MENU_SHORTCUT.value;
  const options = SHORTCUTS.some((o) => o.value === shortcut)
    ? SHORTCUTS
    : [windowMenu ? WINDOW_MENU_SHORTCUT : { value: shortcut, label: shortcut }, ...SHORTCUTS];
  return (
    <Section title={QUICK_SEARCH.title} description={QUICK_SEARCH.description}>
      <SettingRow
        label={QUICK_SEARCH.shortcut}
        help={windowMenu ? QUICK_SEARCH.windowMenuHelp : QUICK_SEARCH.shortcutHelp}
        control={(id) => (
          <Select<string>
            id={id}
            value={shortcut}
            options={options}
            onChange={(v) => void setQuickSearchShortcut(v === SHORTCUT_OFF ? null : v)}
          />
        )}
      />
      <SettingRow
        label={QUICK_SEARCH.keepInTray}
        help={trayShown ? QUICK_SEARCH.keepInTrayHelp : QUICK_SEARCH.noTrayHelp}
        control={(id) => (
          <Switch
            id={id}
            checked={settings?.keepInTray ?? true}
            onChange={(v) => void setKeepInTray(v)}
          />
        )}
      />
    </Section>
  );
}
