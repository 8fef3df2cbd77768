import { describe, expect, it } from "vitest";
import { read_entry } from "../../lib/components/entry";
import { BIKE_KG, estimate_ftp, FTP_W, power_zones, RIDER_KG, w_per_kg_band, zone_range } from "./numbers";

describe("rider numbers", () => {
  it.each([
    ["abc in the weight", "abc", 70, RIDER_KG, { outcome: "not_a_number", held: 70 }],
    ["250 kg is held to the top", "250", 70, RIDER_KG, { outcome: "held_top", value: 200 }],
    ["20 kg is raised to the bottom", "20", 70, RIDER_KG, { outcome: "raised_bottom", value: 35 }],
    ["12,5 as the bike weight", "12,5", 8, BIKE_KG, { outcome: "stored", value: 12.5 }],
    ["62,5 as the bike weight", "62,5", 8, BIKE_KG, { outcome: "held_top", value: 20 }],
    ["253 W rounds to the step", "253", 200, FTP_W, { outcome: "stored", value: 255 }],
    ["an empty field is not a number", " ", 200, FTP_W, { outcome: "not_a_number", held: 200 }],
    ["7.04 kg bike rounds to 7", "7.04", 8, BIKE_KG, { outcome: "stored", value: 7 }],
  ] as const)("%s", (_n, text, held, limit, want) => {
    expect(read_entry(text, held, limit)).toEqual(want);
  });

  it("zones at 250 W", () => {
    expect(power_zones(250).map(zone_range)).toEqual(["0–139", "140–189", "190–227", "228–264", "265–302", ">302"]);
  });

  it.each([[70, 140], [80, 160], [10, 50], [600, 1000]])("estimate from %i kg is %i W", (kg, w) => {
    expect(estimate_ftp(kg)).toBe(w);
  });

  it.each([[385, 70, "fine"], [386, 70, "fine"], [389, 70, "warn"], [490, 70, "warn"], [494, 70, "stop"]])("%i W at %i kg is %s", (w, kg, band) => {
    expect(w_per_kg_band(w, kg)).toBe(band);
  });
});
