// The world file "QMW1": a magic, a little-endian header length, a JSON
// header and binary sections packed back to back. Shared by the reader and
// the writer.

export const MAGIC = "QMW1";
export const FORMAT_VERSION = 64;

export const PROP_KINDS = ["conifer", "broadleaf", "wall", "lamp", "shrub", "rock", "furniture", "fence"] as const;
export const COVER_CLASSES = [
  "water", "wetland", "forest", "scrub", "grass", "farmland", "bare", "rock",
  "snow", "built", "paved", "sand", "lawn", "schist",
] as const;
export const USE_CLASSES = new Set([
  "unknown", "residential", "house", "apartments", "mixed", "commercial", "office", "retail", "hospitality",
  "industrial", "storage", "civic", "education", "health", "culture", "worship", "sport", "ancillary", "garage",
  "canopy", "outbuilding", "structure", "tower", "mast", "chimney", "crane", "tank", "grandstand", "wall",
  "monument", "bridge", "waterworks",
]);
export const USE_SOURCES = new Set(["cadastre", "osm", "generated", "authored"]);
export const BANK_EDGE_KINDS = new Set(["quay", "natural", "pitched_stone"]);
export const BRIDGE_MATERIALS = new Set(["stone", "concrete", "steel"]);
export const ABUTMENT_FACES = new Set(["square", "skew"]);
export const GIRDER_COLUMNS = new Set(["cast_iron", "hartung", "drum", "pier"]);
export const SUPPORT_KINDS = new Set(["kerb", "island", "between"]);

export const CENTRELINE_BYTES = 32;
export const PROP_BYTES = 31;
export const RIDDEN_PATH_BYTES = 24;
export const PAVEMENT_VERTEX_BYTES = 11;
export const DISTANT_TREE_BYTES = 8;
export const KERB_POINT_BYTES = 28;
export const PAVING_CUT_BYTES = 8;
export const RING_POINT_BYTES = 16;
export const COVER_CELLS_PER_ROW = 40;
export const PAVEMENT_CHUNK_M = 250;
// Pavement indices are 16-bit while a chunk has fewer vertices than this.
export const WIDE_INDEX_FROM = 65536;
