// The indexing section: processor use, reading text in pictures, the battery and notification
// switches, and pausing.

import { Pause, Play } from "lucide-react";
import { useEffect, useState } from "react";
import * as core from "../core";
import type { CpuLimit } from "../core";
import { Button } from "../components/ui/button";
import { useIndexing, useModel, useSettings } from "../state/app-state";
import { Section, Select, SettingRow, Switch } from "../components/settings/controls";
import { CPU_LIMITS } from "../components/settings/options";
import { INDEXING } from "./settings-text";

/** Whether the system can read text in pictures: taken as yes until the core answers. */
function useTextReading(): boolean {
  const [available, setAvailable] = useState(true);
  useEffect(() => {
    if (!core.inShell()) return;
    let live = true;
    core.textReadingAvailable().then(
      (yes) => live && setAvailable(yes === true),
      () => live && setAvailable(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return available;
}

export function IndexingSettings() {
  const { settings, setCpuLimit, setReadTextInImages, setPauseOnBattery, setNotifyWhenDone } =
    useSettings();
  const { index, setIndexingPaused } = useIndexing();
  const textReading = useTextReading();
  // As the graphics card's switch: taken as there until the runtime answers; without one the
  // switch shows off and cannot be changed, while the stored setting stays.
  const battery = useModel().runtime?.batteryPresent !== false;
  const paused = index?.paused === "user";

  return (
    <Section title={INDEXING.title} description={INDEXING.description}>
      <SettingRow
        label={INDEXING.cpu}
        help={INDEXING.cpuHelp}
        control={(id) => (
          <Select<CpuLimit>
            id={id}
            value={settings?.cpuLimit ?? "balanced"}
            options={CPU_LIMITS}
            onChange={(v) => void setCpuLimit(v)}
          />
        )}
      />
      <SettingRow
        label={INDEXING.readText}
        help={textReading ? INDEXING.readTextHelp : INDEXING.readTextUnavailable}
        dimmed={!textReading}
        control={(id) => (
          <Switch
            id={id}
            checked={textReading && (settings?.readTextInImages ?? true)}
            disabled={!textReading}
            onChange={(v) => void setReadTextInImages(v)}
          />
        )}
      />
      <SettingRow
        label={INDEXING.battery}
        help={battery ? INDEXING.batteryHelp : INDEXING.noBattery}
        dimmed={!battery}
        control={(id) => (
          <Switch
            id={id}
            checked={battery && (settings?.pauseOnBattery ?? true)}
            disabled={!battery}
            onChange={(v) => void setPauseOnBattery(v)}
          />
        )}
      />
      <SettingRow
        label={INDEXING.notify}
        help={INDEXING.notifyHelp}
        control={(id) => (
          <Switch
            id={id}
            checked={settings?.notifyWhenDone ?? true}
            onChange={(v) => void setNotifyWhenDone(v)}
          />
        )}
      />
      <SettingRow
        label={paused ? INDEXING.paused : INDEXING.pauseLabel}
        help={INDEXING.pauseHelp}
        plain
        control={() => (
          <Button variant="outline" onClick={() => void setIndexingPaused(!paused)}>
            {paused ? <Play aria-hidden="true" /> : <Pause aria-hidden="true" />}
            {paused ? INDEXING.resume : INDEXING.pause}
          </Button>
        )}
      />
    </Section>
  );
}
