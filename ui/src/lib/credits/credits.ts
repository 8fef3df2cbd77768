// The "Data licences" block: who made what the rider has seen. Built from the
// last loaded world's header, the filmed roads of the road list, the mural
// photographs of the landmark catalogue and the interface's own fonts and
// flags. Pure: the texts come through the given translator and list joiner.
import { outside_link } from "../stores/update";

export interface WorldCredit {
  provides: "elevation" | "buildings" | "land_cover";
  source: string;
  short: string;
  licence: string;
  updated: string;
  url: string;
}
export interface WorldCredits {
  attribution?: {
    osm?: string;
    osm_url?: string;
    odbl_url?: string;
    world_licence?: string;
    osm_snapshot?: string;
    dem?: string;
    dem_liability?: string;
    credits?: WorldCredit[];
  };
  provenance?: Partial<Record<"buildings" | "ways" | "road_geometry" | "surfaces" | "road_attributes" | "props" | "terrain", boolean>>;
  kind?: string;
  landmarks?: { key: string }[];
}
export interface FilmedRoad {
  name: string;
  credits?: { text: string; licence_url: string; dataset_url: string }[];
}
export interface Mural {
  photos: { author: string; licence: string; licence_url: string }[];
}
export interface CreditsInputs {
  world: WorldCredits | null;
  roads: readonly FilmedRoad[];
  murals: readonly Mural[];
  // The world files' download page, a setting of the build (none: no link).
  downloadUrl: string | null;
}
export interface Link {
  label: string;
  href: string;
}
export interface Section {
  key: string;
  title: string | null;
  paragraphs: string[];
  links: Link[];
}
type Translate = (key: string, values?: Record<string, string | number>) => string;
type JoinList = (items: readonly string[]) => string;

export const FONT_LINKS = { project: "https://github.com/jpt/barlow", licence: "https://openfontlicense.org/" };
export const FLAG_LINKS = { project: "https://github.com/lipis/flag-icons", licence: "https://opensource.org/license/mit" };
export const FONT_ATTRIBUTION = "Copyright 2017 The Barlow Project Authors.";
export const FLAG_ATTRIBUTION = "Copyright the flag-icons contributors.";
const KNOWN_LICENCES: Record<string, string> = {
  "https://www.govdata.de/dl-de/by-2-0": "credits.datenlizenz_deutschland_namensnennung_version_2",
  "https://opendatacommons.org/licenses/odbl/": "credits.open_database_licence",
};

// The world files' download page from the build's setting: only an http(s)
// address is linked; anything else, or none, means no link and no sentence.
export function download_address(setting: unknown): string | null {
  return typeof setting === "string" && setting.trim() !== "" ? outside_link(setting.trim()) : null;
}

const with_stop = (s: string) => (/[.!?]$/.test(s.trim()) ? s.trim() : `${s.trim()}.`);

function map_data(w: WorldCredits, inputs: CreditsInputs, t: Translate, join: JoinList): Section | null {
  const p = w.provenance ?? {};
  const a = w.attribution ?? {};
  const parts: string[] = [];
  if (p.buildings) parts.push(t("credits.building_footprints"));
  if (p.ways || p.road_geometry) parts.push(t("credits.streets"));
  if (p.surfaces) parts.push(t("credits.land_cover_2"));
  if (p.road_attributes) parts.push(t("credits.road_attributes"));
  if (p.props) parts.push(t("credits.where_trees_and_walls_stand"));
  if (p.terrain) parts.push(t("credits.the_ground_behind_the_quays"));
  if (parts.length === 0) {
    if (w.kind === "arena" && a.osm) return { key: "origin", title: t("credits.origin"), paragraphs: [a.osm], links: [] };
    return null;
  }
  const paragraphs = [t("credits.sections", { sections: join(parts) })];
  if (a.osm) paragraphs.push(a.osm);
  const licensed = !!a.world_licence && inputs.downloadUrl !== null;
  if (licensed) paragraphs.push(t("credits.world_files_distributed_with_zembrane", { licence: a.world_licence! }));
  if (a.osm_snapshot) paragraphs.push(t("credits.baked_from_the_openstreetmap_data", { snapshot: a.osm_snapshot }));
  const links: Link[] = [];
  if (a.osm_url) links.push({ label: a.osm_url, href: a.osm_url });
  if (a.odbl_url) links.push({ label: t("credits.open_database_licence"), href: a.odbl_url });
  if (licensed) links.push({ label: t("credits.download_the_world_files"), href: inputs.downloadUrl! });
  return { key: "map", title: null, paragraphs, links };
}

function elevation(w: WorldCredits, t: Translate): Section {
  const a = w.attribution ?? {};
  const dem = a.dem?.trim() ?? "";
  const surveyed = dem !== "" && !dem.toLowerCase().startsWith("no copernicus");
  const credits = (a.credits ?? []).filter((c) => c.provides === "elevation");
  const paragraphs: string[] = [];
  if (surveyed) {
    paragraphs.push(t("credits.the_terrain_of_this_world"), with_stop(dem));
    if (a.dem_liability) paragraphs.push(with_stop(a.dem_liability));
  }
  for (const c of credits) paragraphs.push(t("credits.source_licence_last_updated_updated", { source: c.source, licence: c.licence, updated: c.updated }));
  if (paragraphs.length === 0) paragraphs.push(t("credits.the_terrain_of_this_world_2"));
  return { key: "elevation", title: t("credits.elevation"), paragraphs, links: [] };
}

function murals(list: readonly Mural[], t: Translate): Section {
  // Per photographer and licence, the most murals first.
  const by = new Map<string, { author: string; licence: string; url: string; count: number }>();
  for (const m of list) {
    for (const ph of m.photos) {
      const k = `${ph.author}\u0000${ph.licence}`;
      const seen = by.get(k) ?? { author: ph.author, licence: ph.licence, url: ph.licence_url, count: 0 };
      seen.count++;
      by.set(k, seen);
    }
  }
  const groups = [...by.values()].sort((x, y) => y.count - x.count);
  return {
    key: "murals",
    title: t("credits.east_side_gallery_murals"),
    paragraphs: [
      t("credits.the_murals_are_the_works"),
      ...groups.map((g) => t("credits.photographs_of", { murals: g.count, author: g.author, licence: g.licence })),
    ],
    links: groups.map((g) => ({ label: `${g.licence} · ${g.author}`, href: g.url })),
  };
}

function filmed(roads: readonly FilmedRoad[], t: Translate, join: JoinList): Section | null {
  const merged = new Map<string, { text: string; licence_url: string; dataset_url: string; roads: string[] }>();
  for (const road of roads) {
    for (const c of road.credits ?? []) {
      const k = `${c.text}\u0000${c.licence_url}\u0000${c.dataset_url}`;
      const m = merged.get(k) ?? { ...c, roads: [] };
      if (!m.roads.includes(road.name)) m.roads.push(road.name);
      merged.set(k, m);
    }
  }
  if (merged.size === 0) return null;
  const list = [...merged.values()];
  const licences = [...new Set(list.map((c) => c.licence_url))];
  return {
    key: "filmed",
    title: t("credits.filmed_routes"),
    paragraphs: list.map((c) => t("credits.source_routes", { source: c.text, routes: join(c.roads) })),
    links: [
      ...list.map((c) => ({ label: c.text, href: c.dataset_url })),
      ...licences.map((u) => ({ label: KNOWN_LICENCES[u] ? t(KNOWN_LICENCES[u]) : u, href: u })),
    ],
  };
}

export function credit_sections(inputs: CreditsInputs, t: Translate, join: JoinList): Section[] {
  const out: Section[] = [];
  const w = inputs.world;
  if (w === null) {
    out.push({ key: "empty", title: null, paragraphs: [t("credits.no_world_is_loaded_so")], links: [] });
  } else {
    const map = map_data(w, inputs, t, join);
    if (map) out.push(map);
    out.push(elevation(w, t));
    for (const c of (w.attribution?.credits ?? []).filter((c) => c.provides === "buildings")) {
      out.push({
        key: `buildings-${c.source}`,
        title: c.source,
        paragraphs: [with_stop(c.licence), t("credits.last_updated", { date: c.updated })],
        links: [{ label: c.short || c.source, href: c.url }],
      });
    }
    const cover = (w.attribution?.credits ?? []).filter((c) => c.provides === "land_cover");
    if (cover.length > 0) {
      out.push({
        key: "land-cover",
        title: t("credits.land_cover"),
        paragraphs: cover.map((c) => with_stop(`${c.source}, ${c.licence}`)),
        links: cover.map((c) => ({ label: c.short, href: c.url })),
      });
    }
    if ((w.landmarks ?? []).some((l) => l.key === "east-side-gallery")) out.push(murals(inputs.murals, t));
    const route = [t("credits.the_road_s_path_and")];
    if (w.provenance?.buildings) route.push(t("credits.building_footprints_are_real_their"));
    out.push({ key: "route", title: t("credits.route"), paragraphs: route, links: [] });
  }
  const f = filmed(inputs.roads, t, join);
  if (f) out.push(f);
  out.push({
    key: "fonts",
    title: t("credits.fonts"),
    paragraphs: [`${t("credits.the_tour_is_set_in")} ${FONT_ATTRIBUTION}`, t("credits.licensed_under_the_sil_open")],
    links: [{ label: t("credits.the_barlow_project"), href: FONT_LINKS.project }, { label: t("credits.sil_open_font_license_1"), href: FONT_LINKS.licence }],
  });
  out.push({
    key: "flags",
    title: t("credits.flags"),
    paragraphs: [`${t("credits.rider_flags_are_drawn_from")} ${FLAG_ATTRIBUTION}`, t("credits.licensed_under_the_mit_license")],
    links: [{ label: "flag-icons", href: FLAG_LINKS.project }, { label: t("credits.the_mit_license"), href: FLAG_LINKS.licence }],
  });
  return out;
}

// What the block keeps of a loaded world: its header's credit keys only.
export function world_credits(world: unknown): WorldCredits {
  const w = (world ?? {}) as Record<string, unknown>;
  const obj = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined);
  return {
    attribution: obj(w.attribution) as WorldCredits["attribution"],
    provenance: obj(w.provenance) as WorldCredits["provenance"],
    kind: typeof w.kind === "string" ? w.kind : undefined,
    landmarks: Array.isArray(w.landmarks) ? (w.landmarks as { key: string }[]).filter((l) => typeof l?.key === "string") : [],
  };
}
