import { describe, expect, it } from "vitest";
import { placedFields } from "../../../../tools/demo-world/landmark-placement";

describe("placing a landmark from its catalogue entry", () => {
  it.each([["fernsehturm", { skyline_tower: true }], ["30-st-mary-axe", { skyline_tower: true }], ["elizabeth-tower", {}], ["london-eye", {}]])("%s: %o", (key, fields) => {
    expect(placedFields(key)).toEqual(fields);
  });
  it("fails for a key the catalogue lacks", () => {
    expect(() => placedFields("no-such-landmark")).toThrow("no-such-landmark is not in the landmark catalogue");
  });
});
