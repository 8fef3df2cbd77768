// The depth code of the layer video: a distance from 1 to 200 m kept in one
// 8-bit colour channel on a logarithmic scale, so near things keep detail.
export const DEPTH_FAR_M = 200;
const LN_FAR = Math.log(DEPTH_FAR_M);

export const depthCode = (z_m: number): number => Math.max(0, Math.min(255, Math.round((Math.log(Math.max(1, z_m)) / LN_FAR) * 255)));
export const depthOf = (code: number): number => Math.exp((code / 255) * LN_FAR);

// A road-user code below the code of 3 m means nobody is at that pixel.
export const ROAD_USER_FLOOR = depthCode(3);
export const roadUserAt = (code: number): number => (code < ROAD_USER_FLOOR ? Infinity : depthOf(code));

// One decoded layer frame read back: the first colour channel of the coded
// picture, footage depth on the left half, road users on the right.
export interface DepthImage {
  width: number; // of one layer
  height: number;
  // RGBA rows of the whole coded picture (2 × width wide).
  rgba: Uint8ClampedArray;
}

// Footage and road-user depth (metres) at a layer pixel; null outside.
export function sampleDepth(img: DepthImage, x: number, y: number): { footage: number; user: number } | null {
  const px = Math.floor(x);
  const py = Math.floor(y);
  if (px < 0 || py < 0 || px >= img.width || py >= img.height) return null;
  const row = py * img.width * 2;
  return { footage: depthOf(img.rgba[(row + px) * 4]), user: roadUserAt(img.rgba[(row + img.width + px) * 4]) };
}
