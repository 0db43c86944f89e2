// The core's answers of a restore that goes through, beside those of the library the window
// loads: the chosen file, its summary, the restore.

import { answers, folder, SETTINGS } from "../../tests/answers.js";

export const BACKUP_INFO = {
  createdAt: Date.UTC(2024, 2, 5, 12),
  files: 2,
  folders: ["/a"],
  bytes: 2048,
};

export const RESTORE_ANSWERS = answers({
  "plugin:dialog|open": "/backups/old.lumetra",
  inspect_backup: BACKUP_INFO,
  restore_library: { ...SETTINGS, folders: [folder("a", "/a")] },
});
