// The glazing mask: one light of a window (a pane between glazing bars) as a
// texture the glass shader repeats over each pane, as many lights across and
// up as the pane's size holds. The lit room shows through the glass and not
// through the bars and frame, so the mask scales the pane's emission.
// Made by our own code: the same bytes on every machine.

export const GLAZING_PX = 32;
// How wide and tall one light is at most (ours): a pane holds round(size / light) lights, at least one.
export const GLAZING_LIGHT_M: [number, number] = [0.7, 0.9];
// The bars' half width in texels on each side of a light, and what shows through them.
const BAR_PX = 2, BAR_SHADE = 0.08, FRAME_SHADE = 0.45;

// Pane sizes are sent in decimetres; the top bit of the width byte marks the pane's far edge
// (set on the vertices at the end of the pane along the wall), so widths stop at 12.7 m.
export const PANE_EDGE_BIT = 128, PANE_MAX_DM = 127;

// The mask as RGBA bytes (the shade in every channel), GLAZING_PX square:
// a bar along every edge (each light's edge meets its neighbour's to make one
// bar), a softer frame line inside it, glass in the middle.
export function glazingPixels(): Uint8Array {
  const n = GLAZING_PX, out = new Uint8Array(n * n * 4);
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
    const edge = Math.min(x, n - 1 - x, y, n - 1 - y);
    const shade = edge < BAR_PX ? BAR_SHADE : edge === BAR_PX ? FRAME_SHADE : 1;
    const v = Math.round(255 * shade), i = 4 * (y * n + x);
    out[i] = out[i + 1] = out[i + 2] = v; out[i + 3] = 255;
  }
  return out;
}

// How many lights a pane of w × h metres holds across and up.
export function lightsOf(w: number, h: number): [number, number] {
  return [Math.max(1, Math.round(w / GLAZING_LIGHT_M[0])), Math.max(1, Math.round(h / GLAZING_LIGHT_M[1]))];
}
