// The settings page: one panel of sections in a fixed order, a rule between each two. People,
// Storage and Backup are slots their own features fill; an empty slot leaves no gap.

import { Fragment, useEffect, type ReactNode } from "react";
import { useLocation } from "react-router";
import { AppearanceSettings } from "./AppearanceSettings";
import { IndexingSettings } from "./IndexingSettings";
import { LibrarySettings } from "./LibrarySettings";
import { ModelSettings } from "./ModelSettings";
import { QuickSearchSettings } from "./QuickSearchSettings";
import { TITLE } from "./settings-text";
import { VideoSettings } from "./VideoSettings";

export interface SettingsSlots {
  people?: ReactNode;
  storage?: ReactNode;
  backup?: ReactNode;
}

// A link such as "/settings#people" lands on its section once the page has drawn it.
function useScrollToHash() {
  const { hash } = useLocation();
  useEffect(() => {
    if (hash.length < 2) return;
    document.getElementById(decodeURIComponent(hash.slice(1)))?.scrollIntoView();
  }, [hash]);
}

export function SettingsView({ slots = {} }: { slots?: SettingsSlots }) {
  useScrollToHash();
  const sections: [string, ReactNode][] = [
    ["model", <ModelSettings />],
    ["videos", <VideoSettings />],
    ["people", slots.people],
    ["storage", slots.storage],
    ["backup", slots.backup],
    ["library", <LibrarySettings />],
    ["indexing", <IndexingSettings />],
    ["quick", <QuickSearchSettings />],
    ["appearance", <AppearanceSettings />],
  ];
  const shown = sections.filter(([, section]) => section);
  return (
    <div className="mx-auto w-full max-w-5xl px-6 py-8">
      <div className="glass rounded-xl px-6 py-4">
        <h1 className="pt-2 text-3xl font-semibold tracking-tight">{TITLE}</h1>
        {shown.map(([key, section], i) => (
          <Fragment key={key}>
            {i > 0 && <hr className="border-border" />}
            {section}
          </Fragment>
        ))}
      </div>
    </div>
  );
}
