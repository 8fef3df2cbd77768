// The ride menu's state and its events: a pure reducer, so that the order in
// which Escape unwinds the menu is stated once.
export type MenuPane = "main" | "devices" | "graphics" | "sound";
export interface RideMenuState {
  open: boolean;
  pane: MenuPane;
  heartRateSearchOpen: boolean;
  shifterSearchOpen: boolean;
  endConfirming: boolean;
}
export type MenuEvent =
  | { kind: "escape"; repeat?: boolean; modified?: boolean }
  | { kind: "toggle_button" }
  | { kind: "choose_pane"; pane: MenuPane }
  | { kind: "back" }
  | { kind: "open_heart_rate_search" }
  | { kind: "close_heart_rate_search" }
  | { kind: "open_shifter_search" }
  | { kind: "close_shifter_search" }
  | { kind: "request_end" }
  | { kind: "keep_riding" }
  | { kind: "outside_press" }
  // "Show tour" and "Observe" close the menu on their way.
  | { kind: "show_tour" }
  | { kind: "observe" };

export const MENU_CLOSED: RideMenuState = Object.freeze({
  open: false,
  pane: "main",
  heartRateSearchOpen: false,
  shifterSearchOpen: false,
  endConfirming: false,
});
const OPENED: RideMenuState = Object.freeze({ ...MENU_CLOSED, open: true });

export function menu_step(s: RideMenuState, e: MenuEvent): RideMenuState {
  switch (e.kind) {
    case "escape":
      if (e.repeat || e.modified) return s;
      if (s.heartRateSearchOpen) return { ...s, heartRateSearchOpen: false };
      if (s.shifterSearchOpen) return { ...s, shifterSearchOpen: false };
      if (s.endConfirming) return { ...s, endConfirming: false };
      if (s.open && s.pane !== "main") return OPENED;
      return s.open ? MENU_CLOSED : OPENED;
    case "toggle_button":
      return s.open ? MENU_CLOSED : OPENED;
    case "choose_pane":
      return { ...OPENED, open: s.open, pane: e.pane };
    case "back":
      return { ...OPENED, open: s.open };
    case "open_heart_rate_search":
      return { ...s, heartRateSearchOpen: true, shifterSearchOpen: false };
    case "close_heart_rate_search":
      return { ...s, heartRateSearchOpen: false };
    case "open_shifter_search":
      return { ...s, shifterSearchOpen: true, heartRateSearchOpen: false };
    case "close_shifter_search":
      return { ...s, shifterSearchOpen: false };
    case "request_end":
      return { ...s, endConfirming: true };
    case "keep_riding":
      return { ...s, endConfirming: false };
    case "outside_press":
    case "show_tour":
    case "observe":
      return MENU_CLOSED;
  }
}

// The observer's view, read by the world view: the rider the camera follows
// (null: the rider's own) and whether the camera flies free.
export interface ObserverView {
  followId: number | null;
  flying: boolean;
}
export const OBSERVER_OFF: ObserverView = Object.freeze({ followId: null, flying: false });
export type ObserverEvent =
  | { kind: "follow"; id: number }
  | { kind: "fly" }
  | { kind: "back_to_my_ride" }
  // A snapshot arrived with these riders.
  | { kind: "riders"; ids: readonly number[] };

export function observer_step(v: ObserverView, e: ObserverEvent): ObserverView {
  switch (e.kind) {
    case "follow":
      return { followId: e.id, flying: false };
    case "fly":
      return { ...v, flying: true };
    case "back_to_my_ride":
      return OBSERVER_OFF;
    case "riders":
      return v.followId !== null && !e.ids.includes(v.followId) ? { ...v, followId: null } : v;
  }
}
