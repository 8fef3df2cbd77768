// The one-line summaries under the settings' categories, and what they read.
import type { Settings } from "../../lib/stores/settings";
import { TUNES, preset_of } from "../../lib/stores/settings";

export const CATEGORIES = ["riding", "graphics", "sound", "app"] as const;
export type Category = (typeof CATEGORIES)[number];

type Translate = (key: string, values?: Record<string, string | number>) => string;
export interface SummaryInputs {
  settings: Settings;
  playingTune: string | null;
  // In the desktop window, where the window can be full screen.
  desktop: boolean;
}

const whole_percent = (v: number) => `${Math.round(v * 100)}%`;

export function summary(category: Category, { settings: s, playingTune, desktop }: SummaryInputs, t: Translate): string {
  switch (category) {
    case "riding": {
      const who = s.virtualGears
        ? t("shell.settingsCategories.virtual_gears", { riderName: s.riderName })
        : t("shell.settingsCategories.difficulty", { riderName: s.riderName, percent: whole_percent(s.difficulty) });
      return `${who} · ${t("shell.settingsCategories.road_ahead_km", { km: s.roadAheadKm })}`;
    }
    case "graphics": {
      const look = s.lookPin === null ? t("shell.settingsCategories.match_my_time") : t(`settings.labels.look.${s.lookPin}`);
      return `${t(`quality.preset.${preset_of(s)}`)} · ${look}`;
    }
    case "sound":
      if (s.masterVolume === 0) return t("shell.settingsCategories.muted");
      if (playingTune !== null) return t("shell.settingsCategories.volume", { percent: whole_percent(s.masterVolume), tune: playingTune });
      return t("shell.settingsCategories.volume_2", { percent: whole_percent(s.masterVolume) });
    case "app":
      if (!desktop) return t("shell.settingsCategories.licences_sign_out");
      return t(s.fullscreen ? "shell.settingsCategories.fullscreen_licences_sign_out" : "shell.settingsCategories.windowed_licences_sign_out");
  }
}

// The riding pane's comparison: how steep a shown grade feels at a difficulty,
// to one decimal.
export const felt_grade = (shown: number, difficulty: number) => Math.round(shown * difficulty * 10) / 10;

// How many tunes of the list are on.
export const tunes_on_count = (off: readonly string[]) => TUNES.filter((t) => !off.includes(t)).length;
