// The still pictures of filmed roads, each asked of the native side once for
// the page's life: the roads room shows it beside a filmed road, and the ride's
// loading shows the one it has while that road loads.
import { load_filmed_still } from "../bridge";

type Load = (route_id: string) => Promise<ArrayBuffer | null>;
type Address = (jpeg: ArrayBuffer) => string;

const jpeg_address: Address = (jpeg) => URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" }));

export function still_memo(load: Load = load_filmed_still, address: Address = jpeg_address) {
  const kept = new Map<string, Promise<string | null>>();
  return {
    // The road's picture as an address an image can show, null when it has
    // none or it could not be read.
    still(route_id: string): Promise<string | null> {
      let found = kept.get(route_id);
      if (!found) {
        found = load(route_id).then(
          (bytes) => (bytes && bytes.byteLength > 0 ? address(bytes) : null),
          () => null,
        );
        kept.set(route_id, found);
      }
      return found;
    },
    // The picture of a road asked for before, else null without asking.
    known(route_id: string): Promise<string | null> {
      return kept.get(route_id) ?? Promise.resolve(null);
    },
  };
}

export const filmed_stills = still_memo();
