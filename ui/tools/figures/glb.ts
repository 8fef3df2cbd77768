// A small glTF 2.0 binary writer: nodes, meshes with any vertex attributes,
// skins and named materials — what the rider and bike models need, and no
// more. The same input gives the same bytes.

export type Vec3 = [number, number, number];
export type Quat = [number, number, number, number];

export interface AttributeIn { data: Float32Array | Uint8Array | Uint16Array; size: 1 | 2 | 3 | 4 }
export interface PrimitiveIn { attributes: Record<string, AttributeIn>; indices: Uint16Array | Uint32Array; material: number }
export interface MeshIn { name: string; primitives: PrimitiveIn[] }
export interface NodeIn { name: string; translation?: Vec3; rotation?: Quat; children?: number[]; mesh?: number; skin?: number; extras?: Record<string, unknown> }
export interface SkinIn { name: string; joints: number[]; inverseBindMatrices: Float32Array; skeleton?: number }
export interface GltfIn { nodes: NodeIn[]; scene: number[]; meshes: MeshIn[]; skins: SkinIn[]; materials: { name: string; doubleSided?: boolean }[]; extras?: Record<string, unknown> }

const TYPE = { 1: "SCALAR", 2: "VEC2", 3: "VEC3", 4: "VEC4", 16: "MAT4" } as const;
const COMPONENT = (a: ArrayBufferView) => (a instanceof Float32Array ? 5126 : a instanceof Uint8Array ? 5121 : a instanceof Uint16Array ? 5123 : 5125);

export function writeGlb(g: GltfIn): Uint8Array {
  const chunks: Uint8Array[] = [];
  let length = 0;
  const bufferViews: Record<string, unknown>[] = [];
  const accessors: Record<string, unknown>[] = [];
  const view = (data: ArrayBufferView, target?: number): number => {
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    const pad = (4 - (length % 4)) % 4;
    if (pad) { chunks.push(new Uint8Array(pad)); length += pad; }
    bufferViews.push({ buffer: 0, byteOffset: length, byteLength: bytes.byteLength, ...(target ? { target } : {}) });
    chunks.push(bytes.slice());
    length += bytes.byteLength;
    return bufferViews.length - 1;
  };
  const accessor = (data: Float32Array | Uint8Array | Uint16Array | Uint32Array, size: number, target?: number, bounds = false): number => {
    const count = data.length / size;
    const a: Record<string, unknown> = { bufferView: view(data, target), componentType: COMPONENT(data), count, type: TYPE[size as 1 | 16] };
    if (bounds) {
      const min = new Array(size).fill(Infinity), max = new Array(size).fill(-Infinity);
      for (let i = 0; i < count; i++) for (let k = 0; k < size; k++) { const v = data[i * size + k]; if (v < min[k]) min[k] = v; if (v > max[k]) max[k] = v; }
      a.min = min.map(Math.fround); a.max = max.map(Math.fround);
    }
    accessors.push(a);
    return accessors.length - 1;
  };
  const meshes = g.meshes.map((m) => ({
    name: m.name,
    primitives: m.primitives.map((p) => {
      const attributes: Record<string, number> = {};
      for (const [name, a] of Object.entries(p.attributes)) attributes[name] = accessor(a.data, a.size, 34962, name === "POSITION");
      return { attributes, indices: accessor(p.indices, 1, 34963), material: p.material, mode: 4 };
    }),
  }));
  const skins = g.skins.map((s) => ({ name: s.name, joints: s.joints, inverseBindMatrices: accessor(s.inverseBindMatrices, 16), ...(s.skeleton !== undefined ? { skeleton: s.skeleton } : {}) }));
  const json = {
    asset: { version: "2.0", generator: "zembrane figures" },
    scene: 0,
    scenes: [{ nodes: g.scene }],
    nodes: g.nodes.map((n) => {
      const o: Record<string, unknown> = { name: n.name };
      if (n.translation && n.translation.some((v) => v !== 0)) o.translation = n.translation.map(Math.fround);
      if (n.rotation && (n.rotation[0] || n.rotation[1] || n.rotation[2] || n.rotation[3] !== 1)) o.rotation = n.rotation.map(Math.fround);
      if (n.children?.length) o.children = n.children;
      if (n.mesh !== undefined) o.mesh = n.mesh;
      if (n.skin !== undefined) o.skin = n.skin;
      if (n.extras) o.extras = n.extras;
      return o;
    }),
    meshes,
    ...(skins.length ? { skins } : {}),
    materials: g.materials.map((m) => ({ name: m.name, pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1], metallicFactor: 0, roughnessFactor: 0.75 }, ...(m.doubleSided ? { doubleSided: true } : {}) })),
    accessors,
    bufferViews,
    buffers: [{ byteLength: length + ((4 - (length % 4)) % 4) }],
    ...(g.extras ? { extras: g.extras } : {}),
  };
  let text = new TextEncoder().encode(JSON.stringify(json));
  const jsonPad = (4 - (text.length % 4)) % 4;
  if (jsonPad) { const t = new Uint8Array(text.length + jsonPad).fill(0x20); t.set(text); text = t; }
  const binLength = length + ((4 - (length % 4)) % 4);
  const out = new Uint8Array(12 + 8 + text.length + 8 + binLength);
  const dv = new DataView(out.buffer);
  dv.setUint32(0, 0x46546c67, true);
  dv.setUint32(4, 2, true);
  dv.setUint32(8, out.length, true);
  dv.setUint32(12, text.length, true);
  dv.setUint32(16, 0x4e4f534a, true);
  out.set(text, 20);
  let at = 20 + text.length;
  dv.setUint32(at, binLength, true);
  dv.setUint32(at + 4, 0x004e4942, true);
  at += 8;
  for (const c of chunks) { out.set(c, at); at += c.length; }
  return out;
}
