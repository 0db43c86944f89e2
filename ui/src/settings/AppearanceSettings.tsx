// The appearance section: light, dark or the desktop's colours.

import { Monitor, Moon, Sun } from "lucide-react";
import { ToggleGroup } from "radix-ui";
import { useTheme, type Theme } from "../state/theme";
import { Section } from "../components/settings/controls";
import { APPEARANCE } from "./settings-text";

const CHOICES = [
  { value: "light", label: APPEARANCE.light, Icon: Sun },
  { value: "dark", label: APPEARANCE.dark, Icon: Moon },
  { value: "system", label: APPEARANCE.system, Icon: Monitor },
] as const;

export function AppearanceSettings() {
  const { theme, setTheme } = useTheme();
  return (
    <Section title={APPEARANCE.title} description={APPEARANCE.description}>
      <ToggleGroup.Root
        type="single"
        aria-label={APPEARANCE.title}
        value={theme}
        onValueChange={(v) => v && setTheme(v as Theme)}
        className="flex w-fit rounded-lg border border-input p-0.5"
      >
        {CHOICES.map(({ value, label, Icon }) => (
          <ToggleGroup.Item
            key={value}
            value={value}
            className="inline-flex h-8 items-center gap-2 rounded-md px-4 text-sm font-medium data-[state=on]:bg-primary data-[state=on]:text-primary-foreground [&_svg]:size-4"
          >
            <Icon aria-hidden="true" />
            {label}
          </ToggleGroup.Item>
        ))}
      </ToggleGroup.Root>
    </Section>
  );
}
