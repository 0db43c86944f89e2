// The words of the setup step cards, by step.

import type { SetupStep } from "../lib/library-status";
import { ADD_FOLDER } from "./add-folder-text";

export interface SetupStepText {
  title: string;
  text: string;
  button: string;
}

export const SETUP_STEP_TEXT: Partial<Record<SetupStep, SetupStepText>> = {
  model: {
    title: "Set up search",
    text: "Download a search model to find files by what's inside them.",
    button: "Open settings",
  },
  folders: {
    title: "Add a folder",
    text: "Choose the folders you want to search.",
    button: ADD_FOLDER,
  },
  index: {
    title: "Index your library",
    text: "Indexing lets you find photos and PDFs by describing what's in them.",
    button: "Index now",
  },
};

export const INDEXING_BUTTON = "Indexing";
