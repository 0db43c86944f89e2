import { PeopleSettings } from "../people/PeopleSettings";
import { BackupSettings } from "../backup/BackupSettings";
import { SettingsView } from "../settings/SettingsView";
import { StorageSettings } from "../storage/StorageSettings";
import { useModel } from "../state/app-state";

export function SettingsPage() {
  // Storage stays out until the model status, which names the data folder, has loaded.
  const { model } = useModel();
  return (
    <SettingsView
      slots={{
        people: <PeopleSettings />,
        storage: model && <StorageSettings model={model} />,
        backup: <BackupSettings />,
      }}
    />
  );
}
