// The summary's earned items as the rider reads them: each item's name and
// story from the kit catalogue, and the line by its slot; an id the
// catalogue does not know shows as itself, "For your kit".
import type { KitSlot } from "../../lib/kit/catalogue";
import { kits } from "../../lib/kit/shipped";

const SLOT_LINES: Record<KitSlot, string> = {
  jersey: "unlockedCard.a_jersey_for_the_next",
  shorts: "unlockedCard.shorts_for_the_next_ride",
  sock: "unlockedCard.socks_for_the_next_ride",
  shoe: "unlockedCard.shoes_for_the_next_ride",
  helmet: "unlockedCard.a_helmet_for_the_next",
  glasses: "unlockedCard.glasses_for_the_next_ride",
  skin: "unlockedCard.a_skin_for_the_next",
  frame: "unlockedCard.a_frame_for_the_next",
  bike: "unlockedCard.a_bike_for_the_next",
};

export interface EarnedItem { id: string; name: string; story: string | null; line: string }

export function earned_item(id: string): EarnedItem {
  const item = kits().item(id);
  if (!item) return { id, name: id, story: null, line: "unlockedCard.for_your_kit" };
  return { id, name: item.name, story: item.story ?? null, line: SLOT_LINES[item.slot] };
}
