// The words of the add-folder flow.

export const ADD_FOLDER = "Add folder";
export const CANCEL = "Cancel";
export const FIND_PEOPLE = "Find people in this folder";
export const FIND_PEOPLE_HELP = "You can change this later in the folder's settings.";

export function addFolderTitle(folderName: string): string {
  return `Add ${folderName}?`;
}
