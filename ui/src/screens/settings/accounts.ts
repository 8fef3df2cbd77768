// The connected accounts of the app pane: what each row says, from its
// status, a connect just asked for, or a failure's text.
export type Service = "strava" | "garmin";
export interface AccountStatus {
  available: boolean;
  connected: boolean;
  athlete_name?: string | null;
}
export interface AccountRow {
  status: AccountStatus | null;
  asked: boolean;
  failure: string | null;
}

const KEYS = {
  strava: {
    connect: "settings.app.connect_strava",
    connected: "settings.app.connected_to_strava",
    idle: "settings.app.your_outdoor_rides_arrive_here",
    sign_in: "settings.app.sign_in_again_to_connect",
    failed: "settings.app.strava_could_not_be_connected",
  },
  garmin: {
    connect: "settings.app.connect_garmin",
    connected: "settings.app.connected_to_garmin",
    idle: "settings.app.your_garmin_rides_arrive_here",
    sign_in: "settings.app.sign_in_again_to_connect_2",
    failed: "settings.app.garmin_could_not_be_connected",
  },
} as const;

type Translate = (key: string, values?: Record<string, string | number>) => string;

export function parse_status(v: unknown): AccountStatus | null {
  const o = v as Record<string, unknown> | null;
  if (!o || typeof o.available !== "boolean" || typeof o.connected !== "boolean") return null;
  return { available: o.available, connected: o.connected, athlete_name: typeof o.athlete_name === "string" ? o.athlete_name : null };
}

export function failure_text(service: Service, error: string, t: Translate): string {
  if (error === "sign_in") return t(KEYS[service].sign_in);
  if (error === "unreachable") return t("settings.app.your_account_could_not_be");
  return t(KEYS[service].failed);
}

// The row's button label and note.
export function account_row(service: Service, row: AccountRow, t: Translate): { button: string; note: string } {
  const connected = row.status?.connected === true;
  const button = t(connected ? "settings.app.disconnect" : KEYS[service].connect);
  let note: string;
  if (row.failure !== null) note = row.failure;
  else if (row.asked && !connected) note = t("settings.app.finish_in_your_browser_this");
  else if (connected) note = row.status?.athlete_name ? t("settings.app.connected_as", { name: row.status.athlete_name }) : t(KEYS[service].connected);
  else note = t(KEYS[service].idle);
  return { button, note };
}
