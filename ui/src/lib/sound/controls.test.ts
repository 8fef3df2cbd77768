import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { listen_control_sounds } from "./controls";
import type { PlayOptions, SoundEngine } from "./engine";
import { SILENT_ENGINE } from "./engine";

let played: [string, PlayOptions | undefined][] = [];
let screen = "hub";
let now = 0;
let stop = () => {};
const engine: SoundEngine = { ...SILENT_ENGINE, play: (v, o) => void played.push([typeof v === "string" ? v : v.name, o]) };

beforeEach(() => {
  played = [];
  screen = "hub";
  now = 10;
  document.body.innerHTML = `
    <button id="b"><span id="b1">A</span><span id="b2">B</span></button>
    <button id="disabled" disabled>D</button>
    <div id="aria" role="button" aria-disabled="true">E</div>
    <a id="bare">no address</a>
    <a id="link" href="#x">link</a>
    <div id="opt" role="option"><i id="opt-i">o</i></div>
    <div id="card" role="button" data-sound="chime">road</div>
    <div id="odd" role="button" data-sound="trumpet">odd</div>
    <p id="text">plain</p>`;
  stop = listen_control_sounds(document, { engine, screen: () => screen, now_s: () => now, random: () => 0.75 });
});
afterEach(() => stop());

const el = (id: string) => document.getElementById(id)!;
function pointer(type: "pointerover" | "pointerdown", id: string, more: { from?: string; pointerType?: string } = {}) {
  const e = new MouseEvent(type, { bubbles: true, relatedTarget: more.from ? el(more.from) : null });
  Object.defineProperty(e, "pointerType", { value: more.pointerType ?? "mouse" });
  el(id).dispatchEvent(e);
}
const names = () => played.map(([n]) => n);

describe("control sounds", () => {
  it.each([
    { id: "b1", hover: "Soft tap", press: "Thock" },
    { id: "link", hover: "Soft tap", press: "Thock" },
    { id: "opt-i", hover: "Soft tap", press: "Thock" },
    { id: "card", hover: "Soft tap", press: "Chime" },
    { id: "odd", hover: "Soft tap", press: "Thock" },
    { id: "disabled", hover: null, press: null },
    { id: "aria", hover: null, press: null },
    { id: "bare", hover: null, press: null },
    { id: "text", hover: null, press: null },
  ])("$id: hover $hover, press $press", ({ id, hover, press }) => {
    pointer("pointerover", id);
    expect(names()).toEqual(hover ? [hover] : []);
    played = [];
    pointer("pointerdown", id);
    expect(names()).toEqual(press ? [press] : []);
  });

  it("hovering spreads the pitch and presses at pitch 1", () => {
    pointer("pointerover", "b");
    pointer("pointerdown", "b");
    expect(played).toEqual([["Soft tap", { pitch: 1 + 0.5 * 0.04 }], ["Thock", { pitch: 1 }]]);
  });

  it("sounds once across the children of one control, and not again within 0.035 s", () => {
    pointer("pointerover", "b1", { from: "text" });
    now += 1;
    pointer("pointerover", "b2", { from: "b1" });
    pointer("pointerover", "b", { from: "b2" });
    expect(names()).toEqual(["Soft tap"]);
    pointer("pointerover", "card", { from: "b" });
    expect(names()).toEqual(["Soft tap", "Soft tap"]);
    played = [];
    now += 0.02;
    pointer("pointerover", "link", { from: "card" });
    expect(names()).toEqual([]);
    now += 0.02;
    pointer("pointerover", "opt", { from: "link" });
    expect(names()).toEqual(["Soft tap"]);
  });

  it("a touch makes no hover sound but its press sounds", () => {
    pointer("pointerover", "b", { pointerType: "touch" });
    pointer("pointerdown", "b", { pointerType: "touch" });
    expect(names()).toEqual(["Thock"]);
  });

  it("the ride screen's controls are silent", () => {
    screen = "ride";
    pointer("pointerover", "b");
    pointer("pointerdown", "b");
    expect(names()).toEqual([]);
  });

  it("stops listening when stopped", () => {
    stop();
    pointer("pointerdown", "b");
    expect(names()).toEqual([]);
  });
});
