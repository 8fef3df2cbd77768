import { describe, expect, it } from "vitest";
import { earned_item } from "./items";

describe("earned items by name", () => {
  it.each([
    ["jersey-everesting", "Everesting", "The height of Everest, in a single ride. Cannot be bought.", "unlockedCard.a_jersey_for_the_next"],
    ["shorts-bib-navy", "Navy bib", null, "unlockedCard.shorts_for_the_next_ride"],
    ["sock-tall-black", "Tall black", null, "unlockedCard.socks_for_the_next_ride"],
    ["shoe-gold-soles", "Gold soles", "Loud. Unapologetic.", "unlockedCard.shoes_for_the_next_ride"],
    ["helmet-laurel", "Laurel", "For the head that keeps coming back.", "unlockedCard.a_helmet_for_the_next"],
    ["glasses-prism", "Prism", "Fifty thousand metres up. Earned on the climbs, or not at all.", "unlockedCard.glasses_for_the_next_ride"],
    ["skin-tone-5", "Tone 5", null, "unlockedCard.a_skin_for_the_next"],
    ["frame-gilded", "Gilded", "Nine thousand kilometres, leafed in gold.", "unlockedCard.a_frame_for_the_next"],
    ["bike-gravel", "Gravel", "Fat tyres and a long wheelbase, for where the road runs out.", "unlockedCard.a_bike_for_the_next"],
    ["no-such-item", "no-such-item", null, "unlockedCard.for_your_kit"],
    ["sleeve-white-cuff", "sleeve-white-cuff", null, "unlockedCard.for_your_kit"],
  ])("%s", (id, name, story, line) => {
    expect(earned_item(id)).toEqual({ id, name, story, line });
  });
});
