import type { RecoveryStatus } from "../../core";

/** The notice's text for the settings' recovery state, or null when there is nothing to say. */
export function settingsNoticeText(
  settings: RecoveryStatus["settings"],
  restorableFolders: number,
): string | null {
  if (settings === "restored") {
    return "Your settings couldn't be read, so your last saved settings were restored.";
  }
  if (settings !== "reset") return null;
  const reset = "Your settings couldn't be read and were reset.";
  if (restorableFolders <= 0) return reset;
  const noun = restorableFolders === 1 ? " library folder" : " library folders";
  return `${reset} ${restorableFolders}${noun} can be restored.`;
}
