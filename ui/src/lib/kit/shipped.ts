// The kit catalogue built once from the data the interface ships: the look
// file, the frame designs, and its copy of the native item list.
import looks from "./data/looks.json";
import designs from "./data/frame-designs.json";
import items from "./data/items.json";
import lock from "./data/items.lock?raw";
import { Kits, allowedFrameDesigns, buildKitCatalogue, checkFrameDesigns, type FrameDesign, type KitChoice, type LookFile } from "./catalogue";

let shipped: Kits | undefined;
let frames: Record<string, FrameDesign> | undefined;

// The shipped frame designs; an inconsistent table stops the interface.
export function frameDesigns(): Record<string, FrameDesign> {
  if (!frames) {
    const checked = checkFrameDesigns(designs as Record<string, FrameDesign>);
    if ("error" in checked) throw new Error(checked.error);
    frames = checked.designs;
  }
  return frames;
}

// The shared catalogue; an inconsistent one stops the interface with its text.
export function kits(): Kits {
  if (!shipped) {
    const built = buildKitCatalogue(looks as LookFile, items, lock, allowedFrameDesigns(frameDesigns()));
    if ("error" in built) throw new Error(built.error);
    shipped = new Kits(built.catalogue);
  }
  return shipped;
}

// The nine numbers a ride sends: only what may be worn now, by number.
export const rideKitNumbers = (choice: KitChoice, itemsView: unknown) => kits().numbers(kits().wornKit(choice, itemsView));
