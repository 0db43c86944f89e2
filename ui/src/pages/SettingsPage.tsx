import { SettingsView } from "../settings/SettingsView";

export function SettingsPage() {
  return <SettingsView />;
}
