// The 3D minimap: a small scene of the hills, buildings and route around the
// rider, the picture tiles laid over the hills, seen from behind and above
// along the heading and drawn with the world view's renderer.
import * as THREE from "three";
import type { World } from "../world/read";
import { groundHeightAt } from "../world3d/ways";
import { fmix32, fnv1aText } from "../world3d/determinism";
import { lookAtHour, lookByName, type Weather } from "../world3d/looks";
import { nightTint } from "./grade";
import { weatherVeil } from "./pair";
import { drawnMapProvider, drawnTiles, pictureProvider, type PictureSource } from "./providers";
import type { MinimapPose } from "./relay";
import type { DrawingMinimap } from "./flatmap";
import { PICTURE_PX, TILE_M, tileKey } from "./tiles";
import { TileSet, type TileImage, type TileProvider } from "./tileset";

export const HALF_M = 900;
export const REBUILD_SHARE = 0.4;
const GRID_M = 25;
const BUILDINGS_M = 800;
const REDRAW_MS = 92;
const BACKGROUND = "#14161c";
const TEXTURE_PX = Math.round((2 * HALF_M * PICTURE_PX) / TILE_M);

export function heightScale(style: string | undefined): number {
  if (style === "alpine" || style === "vinschgau") return 1.2;
  if (["berlin", "paris", "munich", "london", "nyc"].includes(style ?? "")) return 0.5;
  return 1;
}

export const needsRebuild = (centre: { x: number; z: number } | undefined, x: number, z: number) =>
  !centre || Math.hypot(x - centre.x, z - centre.z) >= REBUILD_SHARE * HALF_M;

// Slope shade of a vertex with normal n: lit from (−0.5, 0.55, −0.6).
const L = new THREE.Vector3(-0.5, 0.55, -0.6).normalize();
export const slopeShade = (n: THREE.Vector3) => Math.min(1.15, Math.max(0.65, 1 + 0.9 * (n.dot(L) - L.y)));

const ringArea = (ring: number[][]) => {
  let a = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) a += ring[j][0] * ring[i][1] - ring[i][0] * ring[j][1];
  return Math.abs(a) / 2;
};

function simplifyOpen(points: number[][], tolerance: number): number[][] {
  if (points.length < 3) return points;
  const [ax, az] = points[0], [bx, bz] = points[points.length - 1];
  const dx = bx - ax, dz = bz - az, l = Math.hypot(dx, dz);
  let worst = -1, at = -1;
  for (let i = 1; i < points.length - 1; i++) {
    const [px, pz] = points[i];
    const d = l === 0 ? Math.hypot(px - ax, pz - az) : Math.abs(dz * (px - ax) - dx * (pz - az)) / l;
    if (d > worst) { worst = d; at = i; }
  }
  if (worst <= tolerance) return [points[0], points[points.length - 1]];
  return [...simplifyOpen(points.slice(0, at + 1), tolerance).slice(0, -1), ...simplifyOpen(points.slice(at), tolerance)];
}

// A footprint with corners closer than 0.75 m to its outline dropped, kept
// as it is when that would change its area by more than 5%.
export function simplifyFootprint(ring: number[][], tolerance = 0.75): number[][] {
  if (ring.length <= 4) return ring;
  // Split at the corner farthest from the first, and simplify both halves.
  let far = 1, best = -1;
  ring.forEach(([x, z], i) => { const d = Math.hypot(x - ring[0][0], z - ring[0][1]); if (d > best) { best = d; far = i; } });
  const out = [...simplifyOpen(ring.slice(0, far + 1), tolerance).slice(0, -1), ...simplifyOpen([...ring.slice(far), ring[0]], tolerance).slice(0, -1)];
  const area = ringArea(ring);
  return out.length >= 3 && area > 0 && Math.abs(ringArea(out) - area) / area <= 0.05 ? out : ring;
}

const fraction = (id: string, salt: number) => fmix32(fnv1aText(id) ^ salt) / 4294967296;

export interface Mini3dMinimap extends DrawingMinimap {
  draw(renderer: THREE.WebGLRenderer): void;
}

export function createMini3dMinimap(host: HTMLElement, log: (line: string) => void): Mini3dMinimap {
  const out = document.createElement("canvas");
  out.style.cssText = "position:absolute;inset:0;width:100%;height:100%";
  host.append(out);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(BACKGROUND);
  const camera = new THREE.PerspectiveCamera(30, 1, 1, 5000);
  scene.add(new THREE.AmbientLight(0xffffff, 1));
  const groundCanvas = document.createElement("canvas");
  groundCanvas.width = groundCanvas.height = TEXTURE_PX;
  const groundTexture = new THREE.CanvasTexture(groundCanvas);
  groundTexture.colorSpace = THREE.SRGBColorSpace;
  const groundMaterial = new THREE.MeshBasicMaterial({ map: groundTexture, vertexColors: true });
  const buildingMaterial = new THREE.MeshBasicMaterial({ vertexColors: true });
  const casing = new THREE.MeshBasicMaterial({ color: new THREE.Color(0.012, 0.016, 0.03), depthWrite: false, transparent: true });
  const line = new THREE.MeshBasicMaterial({ color: 0xffffff, depthWrite: false, transparent: true });
  const dotGeometry = new THREE.BufferGeometry();
  const dots = new THREE.Points(dotGeometry, new THREE.PointsMaterial({ size: 12, sizeAttenuation: false, vertexColors: true }));
  scene.add(dots);

  let world: World | null = null, pictures: PictureSource | null = null, look = "midday", weather: Weather = "some_clouds";
  let colours = new Map<number, string>();
  let set: TileSet | undefined, provider: TileProvider | undefined;
  const images = new Map<string, TileImage>();
  let mini: { centre: { x: number; z: number }; group: THREE.Group } | undefined;
  let target: THREE.WebGLRenderTarget | undefined;
  let pose: MinimapPose | undefined;
  let lastDraw = -Infinity, groundDirty = true;
  let shade: { night?: [number, number, number]; veil?: { grey: [number, number, number]; alpha: number } } = {};

  const scale = () => heightScale(world?.vernacular_default as string | undefined);
  const height = (x: number, z: number) => (world ? groundHeightAt(world, x, z) : undefined);

  const composeGround = () => {
    const g = groundCanvas.getContext("2d");
    if (!g || !mini) return;
    g.globalAlpha = 1;
    g.fillStyle = BACKGROUND;
    g.fillRect(0, 0, TEXTURE_PX, TEXTURE_PX);
    const k = PICTURE_PX / TILE_M, x0 = mini.centre.x - HALF_M, z0 = mini.centre.z - HALF_M;
    for (const [key, image] of images) {
      const [ix, iz] = key.split(",").map(Number);
      const left = (ix * TILE_M - x0) * k, top = (iz * TILE_M - z0) * k;
      g.globalCompositeOperation = "source-over";
      g.drawImage(image, left, top, PICTURE_PX, PICTURE_PX);
      if (shade.night && drawnTiles.has(image)) {
        g.globalCompositeOperation = "multiply";
        g.fillStyle = `rgb(${shade.night.map((v) => Math.round(v * 255)).join(",")})`;
        g.fillRect(left, top, PICTURE_PX, PICTURE_PX);
      }
      g.globalCompositeOperation = "source-over";
      if (shade.veil) {
        g.globalAlpha = shade.veil.alpha;
        g.fillStyle = `rgb(${shade.veil.grey.map((v) => Math.round(v * 255)).join(",")})`;
        g.fillRect(left, top, PICTURE_PX, PICTURE_PX);
        g.globalAlpha = 1;
      }
    }
    groundTexture.needsUpdate = true;
    groundDirty = false;
  };

  const buildHills = (cx: number, cz: number): THREE.Mesh => {
    const n = Math.round((2 * HALF_M) / GRID_M) + 1;
    const hs: (number | undefined)[] = [];
    let sum = 0, count = 0;
    for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) {
      const h = height(cx - HALF_M + c * GRID_M, cz - HALF_M + r * GRID_M);
      hs.push(h);
      if (h !== undefined) { sum += h; count++; }
    }
    const mean = count ? sum / count : 0;
    const geometry = new THREE.PlaneGeometry(2 * HALF_M, 2 * HALF_M, n - 1, n - 1);
    geometry.rotateX(-Math.PI / 2);
    const pos = geometry.attributes.position as THREE.BufferAttribute;
    for (let i = 0; i < pos.count; i++) {
      pos.setX(i, pos.getX(i) + cx);
      pos.setZ(i, pos.getZ(i) + cz);
      pos.setY(i, (hs[i] ?? mean) * scale());
    }
    geometry.computeVertexNormals();
    const normal = geometry.attributes.normal as THREE.BufferAttribute, v = new THREE.Vector3();
    const colour = new Float32Array(pos.count * 3);
    for (let i = 0; i < pos.count; i++) colour.fill(slopeShade(v.fromBufferAttribute(normal, i)), 3 * i, 3 * i + 3);
    geometry.setAttribute("color", new THREE.BufferAttribute(colour, 3));
    return new THREE.Mesh(geometry, groundMaterial);
  };

  const buildBuildings = (cx: number, cz: number): THREE.Mesh | undefined => {
    const positions: number[] = [], colours: number[] = [];
    const wallFacing = new THREE.Vector2(-0.55, 0.83).normalize();
    const tint = (() => { const l = lookByName(look) ?? lookAtHour(13); return l.paletteTint.map((c) => c * l.exposure); })();
    (world?.buildings ?? []).forEach((b: { footprint?: number[][]; osm_id?: unknown; parts?: { footprint?: number[][]; height_m?: number; min_height_m?: number; colour?: string; roof_colour?: string }[] }, bi: number) => {
      const fp = b.footprint;
      if (!Array.isArray(fp) || fp.length < 3) return;
      const ax = fp.reduce((s, p) => s + p[0], 0) / fp.length, az = fp.reduce((s, p) => s + (p.length === 3 ? p[2] : p[1]), 0) / fp.length;
      if (Math.hypot(ax - cx, az - cz) > BUILDINGS_M) return;
      const id = String(b.osm_id ?? bi);
      const parts = b.parts?.length ? b.parts : [{ footprint: fp, height_m: 8 }];
      parts.forEach((part, pi) => {
        const ring = simplifyFootprint((part.footprint ?? fp).map((p) => [p[0], p.length === 3 ? p[2] : p[1]]));
        if (ring.length < 3) return;
        const grounds = ring.map(([x, z]) => height(x, z)).filter((h): h is number => h !== undefined);
        const low = grounds.length ? Math.min(...grounds) : 0, high = grounds.length ? Math.max(...grounds) : 0;
        const s = scale();
        const base = Number(part.min_height_m ?? 0);
        const bottom = (base > 0 ? high + base : low - 1) * s, top = (high + (base + Number(part.height_m ?? 8))) * s;
        const [a, bb, c] = [fraction(id, 81 ^ pi), fraction(id, 119 ^ pi), fraction(id, 51 ^ pi)];
        const wall = part.colour ? new THREE.Color(part.colour) : new THREE.Color().setHSL(0.08 + 0.05 * a, 0.16, 0.7 + 0.12 * bb);
        const roof = part.roof_colour ? new THREE.Color(part.roof_colour) : new THREE.Color().setHSL(0.03 + 0.04 * a, 0.12 + 0.16 * c, 0.36 + 0.12 * bb);
        const push = (x: number, y: number, z: number, col: THREE.Color, k: number) => { positions.push(x, y, z); colours.push(col.r * k * tint[0], col.g * k * tint[1], col.b * k * tint[2]); };
        for (let i = 0; i < ring.length; i++) {
          const [x1, z1] = ring[i], [x2, z2] = ring[(i + 1) % ring.length];
          const nx = z2 - z1, nz = -(x2 - x1), l = Math.hypot(nx, nz) || 1;
          const k = 0.62 + 0.38 * Math.max(0, (nx / l) * wallFacing.x + (nz / l) * wallFacing.y);
          push(x1, bottom, z1, wall, k); push(x2, bottom, z2, wall, k); push(x2, top, z2, wall, k);
          push(x1, bottom, z1, wall, k); push(x2, top, z2, wall, k); push(x1, top, z1, wall, k);
        }
        const flat = ring.flatMap(([x, z]) => [x, z]);
        const tris = THREE.ShapeUtils.triangulateShape(ring.map(([x, z]) => new THREE.Vector2(x, z)), []);
        for (const t of tris) for (const i of t) push(flat[2 * i], top, flat[2 * i + 1], roof, 1);
      });
    });
    if (!positions.length) return undefined;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
    geometry.setAttribute("color", new THREE.Float32BufferAttribute(colours, 3));
    const mesh = new THREE.Mesh(geometry, buildingMaterial);
    buildingMaterial.side = THREE.DoubleSide;
    return mesh;
  };

  const buildRoute = (cx: number, cz: number): THREE.Mesh[] => {
    const small = scale() < 1;
    const points = (world?.centreline ?? []) as { x: number; z: number; distance_m: number }[];
    const ribbons: THREE.Mesh[] = [];
    for (const [width, lift, material] of [[small ? 14 : 10, 1.5, casing], [small ? 7.5 : 5.5, 1.6, line]] as const) {
      const pos: number[] = [];
      const inside = (p: { x: number; z: number }) => Math.abs(p.x - cx) < HALF_M - width / 2 && Math.abs(p.z - cz) < HALF_M - width / 2;
      for (let i = 0; i + 1 < points.length; i++) {
        const a = points[i], b = points[i + 1];
        const len = Math.hypot(b.x - a.x, b.z - a.z);
        if (len > 40 || len === 0 || !inside(a) || !inside(b)) continue;
        const steps = Math.max(1, Math.ceil(len / 4));
        const nx = -(b.z - a.z) / len * (width / 2), nz = (b.x - a.x) / len * (width / 2);
        for (let s = 0; s < steps; s++) {
          const p = { x: a.x + ((b.x - a.x) * s) / steps, z: a.z + ((b.z - a.z) * s) / steps };
          const q = { x: a.x + ((b.x - a.x) * (s + 1)) / steps, z: a.z + ((b.z - a.z) * (s + 1)) / steps };
          const y = (pt: { x: number; z: number }) => (Math.max(height(pt.x, pt.z) ?? 0, height(pt.x + nx, pt.z + nz) ?? -Infinity, height(pt.x - nx, pt.z - nz) ?? -Infinity) + lift) * scale();
          const yp = y(p), yq = y(q);
          pos.push(p.x + nx, yp, p.z + nz, q.x + nx, yq, q.z + nz, q.x - nx, yq, q.z - nz, p.x + nx, yp, p.z + nz, q.x - nx, yq, q.z - nz, p.x - nx, yp, p.z - nz);
        }
      }
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.Float32BufferAttribute(pos, 3));
      const mesh = new THREE.Mesh(geometry, material);
      material.side = THREE.DoubleSide;
      // The white line over its casing.
      mesh.renderOrder = material === line ? 3 : 2;
      ribbons.push(mesh);
    }
    return ribbons;
  };

  const dropMini = () => {
    if (!mini) return;
    scene.remove(mini.group);
    mini.group.traverse((o) => { if (o instanceof THREE.Mesh) o.geometry.dispose(); });
    mini = undefined;
  };

  const rebuildMini = (x: number, z: number) => {
    dropMini();
    const group = new THREE.Group();
    group.add(buildHills(x, z));
    const b = buildBuildings(x, z);
    if (b) group.add(b);
    for (const r of buildRoute(x, z)) group.add(r);
    scene.add(group);
    mini = { centre: { x, z }, group };
    groundDirty = true;
  };

  const rebuildTiles = () => {
    set?.destroy();
    images.clear();
    set = provider = undefined;
    dropMini();
    if (!world) return;
    const drawn = drawnMapProvider(world, log);
    const hour = () => { const d = new Date(); return d.getHours() + d.getMinutes() / 60; };
    provider = pictures && pictures.made.length ? pictureProvider(pictures, drawn, hour, (ix, iz, image) => set?.replace(ix, iz, image)) : drawn;
    provider.setLook?.(look);
    set = new TileSet(provider, {
      show: (ix, iz, image) => { images.set(tileKey(ix, iz), image); groundDirty = true; },
      hide: (ix, iz) => { images.delete(tileKey(ix, iz)); groundDirty = true; },
      warn: (l) => console.warn(l),
    });
  };

  const reshade = () => {
    const l = lookByName(look) ?? lookAtHour(new Date().getHours());
    shade = { night: nightTint(l), veil: weatherVeil(weather) };
    const t = l.paletteTint.map((c) => Math.sqrt(c * l.exposure));
    line.color.setRGB(t[0], t[1], t[2]);
    casing.color.setRGB(0.012 * t[0], 0.016 * t[1], 0.03 * t[2]);
    groundDirty = true;
  };

  return {
    setWorld(w) { if (w !== world) { world = w; rebuildTiles(); } },
    setPictures(p) { if (p !== pictures) { pictures = p; rebuildTiles(); } },
    setLook(l) { if (l !== look) { look = l; provider?.setLook?.(l); reshade(); if (mini) rebuildMini(mini.centre.x, mini.centre.z); } },
    setWeather(w) { weather = w; reshade(); },
    setColours(c) { colours = c; },
    frame(p) {
      pose = p;
      set?.pose(p.x, p.z, p.heading_rad);
    },
    draw(renderer) {
      const p = pose;
      if (!p || !world || performance.now() - lastDraw < REDRAW_MS) return;
      const w = host.clientWidth, h = host.clientHeight;
      if (w === 0 || h === 0) return;
      lastDraw = performance.now();
      if (needsRebuild(mini?.centre, p.x, p.z)) rebuildMini(p.x, p.z);
      if (groundDirty) composeGround();
      const ratio = renderer.getPixelRatio();
      const pw = Math.round(w * ratio), ph = Math.round(h * ratio);
      if (!target || target.width !== pw || target.height !== ph) {
        target?.dispose();
        target = new THREE.WebGLRenderTarget(pw, ph, { samples: 4, colorSpace: THREE.SRGBColorSpace });
        out.width = pw; out.height = ph;
      }
      const small = scale() < 1, distance = small ? 470 : 430;
      scene.fog = new THREE.Fog(BACKGROUND, 1.25 * distance, 2.6 * distance);
      const f = new THREE.Vector3(Math.sin(p.heading_rad), 0, -Math.cos(p.heading_rad));
      const tilt = (38 * Math.PI) / 180, below = Math.atan(0.5 * Math.tan((15 * Math.PI) / 180));
      const riderY = (height(p.x, p.z) ?? 0) * scale();
      const eye = new THREE.Vector3(p.x, riderY, p.z).addScaledVector(f, -distance * Math.cos(tilt + below));
      eye.y += distance * Math.sin(tilt + below);
      camera.aspect = w / h;
      camera.position.copy(eye);
      camera.up.copy(f);
      camera.lookAt(eye.clone().addScaledVector(f, Math.cos(tilt)).add(new THREE.Vector3(0, -Math.sin(tilt), 0)));
      camera.updateProjectionMatrix();
      const others = p.others.slice(0, 64);
      const pts = new Float32Array(others.length * 3), cols = new Float32Array(others.length * 3);
      others.forEach((o, i) => {
        pts.set([o.x, ((height(o.x, o.z) ?? 0) + 3) * scale(), o.z], 3 * i);
        const c = new THREE.Color(colours.get(o.id) ?? "#ffffff");
        cols.set([c.r, c.g, c.b], 3 * i);
      });
      dotGeometry.setAttribute("position", new THREE.BufferAttribute(pts, 3));
      dotGeometry.setAttribute("color", new THREE.BufferAttribute(cols, 3));
      const before = renderer.getRenderTarget();
      renderer.setRenderTarget(target);
      renderer.clear();
      renderer.render(scene, camera);
      const pixels = new Uint8Array(pw * ph * 4);
      renderer.readRenderTargetPixels(target, 0, 0, pw, ph, pixels);
      renderer.setRenderTarget(before);
      const g = out.getContext("2d");
      if (!g) return;
      const image = g.createImageData(pw, ph);
      for (let r = 0; r < ph; r++) image.data.set(pixels.subarray((ph - 1 - r) * pw * 4, (ph - r) * pw * 4), r * pw * 4);
      g.putImageData(image, 0, 0);
    },
    destroy() {
      set?.destroy();
      set = undefined;
      dropMini();
      target?.dispose();
      groundTexture.dispose();
      dotGeometry.dispose();
      out.remove();
    },
  };
}
