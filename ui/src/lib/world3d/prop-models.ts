// The models a prop's variant names, by kind, in variant order, and the
// railing styles' heights: read by the scene and by the world generator.

export const FURNITURE_MODELS = [
  "k6", "k2", "pillar_box", "wall_box", "london_bench", "london_bin", "london_bollard", "london_bus_shelter", "london_bus_stop_flag", "london_cycle_dock",
  "litfassaeule", "bvg_shelter", "bvg_flag", "bsr_bin", "berlin_bench", "berlin_bollard", "berlin_post_box", "morris_column", "wallace_fountain", "mupi",
  "davioud_bench", "paris_bin", "paris_bollard", "ratp_shelter", "sanisette", "bench", "bin", "bollard", "bus_shelter", "post_box",
  "bus_stop_flag", "phone_kiosk", "cycle_dock", "advertising_column", "poster_box", "advertising_board", "drinking_fountain", "toilet", "nyc_park_bench",
] as const;
export const LAMP_MODELS = ["schupmann", "speer", "schinkel", "aufsatz", "whip_mast", "mast", "candelabre", "champs_elysees", "lyre", "bouquet", "park_acorn"] as const;
export const RAILING_HEIGHTS: Record<string, number> = { bars: 1.1, gilded_spears: 1.1, palisade: 2.4, hoarding: 2.4, fence: 1.8 };
