import { describe, expect, it } from "vitest";
import { MENU_CLOSED, OBSERVER_OFF, menu_step, observer_step, type MenuEvent, type ObserverEvent, type ObserverView, type RideMenuState } from "./menu";

const run = (events: MenuEvent[], from: RideMenuState = MENU_CLOSED) => events.reduce(menu_step, from);
const esc: MenuEvent = { kind: "escape" };

describe("ride menu", () => {
  it("unwinds Escape: search, pane, menu, then opens again", () => {
    let s = run([{ kind: "toggle_button" }, { kind: "choose_pane", pane: "devices" }, { kind: "open_heart_rate_search" }]);
    const seen: RideMenuState[] = [];
    for (let i = 0; i < 4; i++) {
      s = menu_step(s, esc);
      seen.push(s);
    }
    expect(seen.map((x) => [x.open, x.pane, x.heartRateSearchOpen])).toEqual([
      [true, "devices", false],
      [true, "main", false],
      [false, "main", false],
      [true, "main", false],
    ]);
  });

  it.each([
    ["a key repeat is ignored", [{ kind: "toggle_button" }, { kind: "escape", repeat: true }], { open: true }],
    ["a modified Escape is ignored", [{ kind: "escape", modified: true }], { open: false }],
    ["Escape leaves the end confirmation first", [{ kind: "toggle_button" }, { kind: "request_end" }, esc], { open: true, endConfirming: false }],
    ["the searches exclude each other", [{ kind: "toggle_button" }, { kind: "open_heart_rate_search" }, { kind: "open_shifter_search" }], { heartRateSearchOpen: false, shifterSearchOpen: true }],
    ["choosing a pane clears the flags", [{ kind: "toggle_button" }, { kind: "request_end" }, { kind: "choose_pane", pane: "sound" }], { pane: "sound", endConfirming: false }],
    ["back returns to the main pane", [{ kind: "toggle_button" }, { kind: "choose_pane", pane: "graphics" }, { kind: "back" }], { open: true, pane: "main" }],
    ["an outside press closes", [{ kind: "toggle_button" }, { kind: "choose_pane", pane: "graphics" }, { kind: "outside_press" }], MENU_CLOSED],
    ["keep riding leaves the confirmation", [{ kind: "toggle_button" }, { kind: "request_end" }, { kind: "keep_riding" }], { open: true, endConfirming: false }],
    ["the button toggles", [{ kind: "toggle_button" }, { kind: "toggle_button" }], MENU_CLOSED],
    ["Show tour closes the menu, even from the end confirmation", [{ kind: "toggle_button" }, { kind: "request_end" }, { kind: "show_tour" }], MENU_CLOSED],
    ["Observe closes the menu", [{ kind: "toggle_button" }, { kind: "observe" }], MENU_CLOSED],
  ] as [string, MenuEvent[], Partial<RideMenuState>][])("%s", (_n, events, want) => {
    expect(run(events)).toMatchObject(want);
  });
});

describe("the observer's view", () => {
  it.each([
    ["choosing a rider follows it and stops flying", [{ kind: "fly" }, { kind: "follow", id: 7 }], { followId: 7, flying: false }],
    ["Fly frees the camera and keeps the followed rider", [{ kind: "follow", id: 7 }, { kind: "fly" }], { followId: 7, flying: true }],
    ["Back to my ride clears both", [{ kind: "follow", id: 7 }, { kind: "fly" }, { kind: "back_to_my_ride" }], OBSERVER_OFF],
    ["a followed rider who leaves the snapshot is dropped", [{ kind: "follow", id: 7 }, { kind: "fly" }, { kind: "riders", ids: [1, 2] }], { followId: null, flying: true }],
    ["a followed rider still riding stays", [{ kind: "follow", id: 7 }, { kind: "riders", ids: [1, 7] }], { followId: 7, flying: false }],
  ] as [string, ObserverEvent[], ObserverView][])("%s", (_n, events, want) => {
    expect(events.reduce(observer_step, OBSERVER_OFF)).toEqual(want);
  });
});
