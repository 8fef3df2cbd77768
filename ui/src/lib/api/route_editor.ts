// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface FootagePart {
  file_name: string;
  sha256: string;
}

export type Projection = "rectilinear" | "equirectangular" | "fisheye";

export interface FootageSource {
  source: string;
  parts: FootagePart[];
  licence: string;
  filmer: string;
  projection: Projection;
}

export interface TimeRange {
  from_s: number;
  to_s: number;
}

export interface RoadKeyframe {
  at_s: number;
  centre_offset_m: number;
  width_m: number;
}

export type KeepSide = "right" | "left";

export interface Mount {
  height_m: number;
}

export interface BottomCrop {
  share: number;
}

export interface LightingKeyframe {
  at_s: number;
  azimuth_deg: number;
  elevation_deg: number;
  intensity: number;
  shadow_strength: number;
  temperature_k: number;
  ambient: number;
}

export interface DrawRangeKeyframe {
  at_s: number;
  ahead_m: number;
  max_riders: number;
}

export type ProfileOp = "smooth" | "straighten";

export interface ProfileEdit {
  from_s: number;
  to_s: number;
  op: ProfileOp;
  window_m?: number;
}

export interface SegmentBoundary {
  at_s: number;
  name: string;
}

export interface Recipe {
  version: number;
  footage: FootageSource;
  keep: TimeRange[];
  road: RoadKeyframe[];
  keep_side: KeepSide;
  mount?: Mount;
  bottom_crop?: BottomCrop;
  lighting: LightingKeyframe[];
  draw_range: DrawRangeKeyframe[];
  profile_edits?: ProfileEdit[];
  segments?: SegmentBoundary[];
  name?: string;
  description?: string;
  thumbnail?: number;
}

export interface VideoPart {
  file_name: string;
  duration_s: number;
}

export interface GpsCoverage {
  covered: number;
  gaps: TimeRange[];
}

export interface VideoUnreadable {
  why: string;
}

export interface VideoResolution {
  lines: number;
  needed: number;
}

export interface VideoMissingPart {
  part: number;
  of: number;
  file_name: string;
}

export interface VideoPartsDisagree {
  what: string;
  file_name: string;
  first: string;
  theirs: string;
}

export interface VideoFootageRefusal {
  why: string;
}

export interface VideoReading {
  parts: VideoPart[];
  duration_s: number;
  width: number;
  height: number;
  frame_rate: number;
  model: string | null;
  gps: boolean;
  orientation: boolean;
  gps_coverage: GpsCoverage;
  gps_lock: TimeRange | null;
  stops: TimeRange[];
  refusals: ((({ kind: "unreadable" } & VideoUnreadable) | { kind: "not_go_pro" } | { kind: "no_gps" } | { kind: "no_gps_lock" } | ({ kind: "resolution" } & VideoResolution) | ({ kind: "missing_part" } & VideoMissingPart) | ({ kind: "parts_disagree" } & VideoPartsDisagree) | ({ kind: "footage" } & VideoFootageRefusal)) & { reason: string })[];
}

export interface LayerSize {
  width_px: number;
  height_px: number;
}

export interface TrackedFrame {
  t_s: number;
  distance_m: number;
  position_m: number[];
  rotation: number[];
  road_height_m: number;
  road_centre_offset_m: number;
  road_width_m: number;
}

export interface CameraTrack {
  version: number;
  lens: { kind: "pinhole"; width_px: number; height_px: number; fx: number; fy: number; cx: number; cy: number; k1: number; k2: number; p1: number; p2: number };
  layer_size: LayerSize;
  view: { kind: "fixed" };
  lighting: LightingKeyframe[];
  draw_range: DrawRangeKeyframe[];
  frames: TrackedFrame[];
}

export interface FilmedRoute {
  route_id: string;
  camera_track: CameraTrack;
  video_url: string;
  layers_url: string;
  levels: number[];
}

export interface FootageFile {
  path: string;
  url: string;
}

export interface LoadedRoute {
  path: string;
  recipe: Recipe;
  footage: FootageFile | null;
  video: VideoReading | null;
  hashing: boolean;
  route_id: string | null;
}

export interface ServerFilmedRoute {
  route_id: string;
  camera_track: CameraTrack;
  video_url: string;
  layers_url: string;
  levels: number[];
  renew_in_s: number;
}

export interface ProfileRangeAnswer {
  from_s: number;
  to_s: number;
}

export type StepKind = "gradient_disagrees" | "gap" | "steep";

export type EditorSection = "start_finish" | "segments" | "lane" | "lighting" | "rider_visibility" | "height_profile" | "track_report" | "props" | "summary";

export interface RouteStep {
  kind: StepKind;
  from_m: number;
  to_m: number;
  measured: number | null;
  reason: string;
  section: EditorSection;
  fixes: ProfileOp[];
}

export interface KeyframePlace {
  at_s: number;
  distance_m: number;
}

export interface ProfileEditPlace {
  index: number;
  from_m: number;
  to_m: number;
  edit: ProfileEdit;
}

export interface SteepBand {
  from_m: number;
  to_m: number;
  worst_pct: number;
}

export interface RiddenProfile {
  distance_m: number[];
  elevation_m: number[];
  gradient_pct: number[];
  gradient_10m: number[][];
  steep: SteepBand[];
}

export interface HeightProfile {
  distance_m: number[];
  raw_m: number[];
  edited_m: number[];
  survey_m?: number[];
  ridden: RiddenProfile;
}

export interface SegmentSpan {
  index: number;
  name: string;
  at_s: number;
  from_m: number;
  to_m: number;
}

export interface RouteSteps {
  length_m: number;
  bands: RouteStep[];
  lane: KeyframePlace[];
  lighting: KeyframePlace[];
  draw_range: KeyframePlace[];
  profile_edits: ProfileEditPlace[];
  profile: HeightProfile | null;
  segments: SegmentSpan[];
  height_fixes: ProfileOp[];
}

export interface RouteStepAnswer {
  axis: RouteSteps;
  filmed: FilmedRoute | null;
  renew_in_s?: number;
}

export interface RouteEditorCommands {
  bake_log: { args: { path: string; }; answer: null };
  bake_state: { args: { path: string; }; answer: null };
  draft_recipe: { args: { reading: VideoReading; }; answer: Recipe };
  edit_recipe: { args: { recipe: Recipe; edit: JsonValue; }; answer: Recipe };
  load_filmed_route: { args: { route_id: string; }; answer: FilmedRoute | null };
  load_filmed_still: { args: { route_id: string; }; answer: Uint8Array };
  load_recipe: { args: { path: string; }; answer: LoadedRoute };
  load_server_filmed_route: { args: { route_id: string; }; answer: ServerFilmedRoute };
  profile_range: { args: { path: string; recipe: Recipe; from_m: number; to_m: number; }; answer: ProfileRangeAnswer };
  restart_bake: { args: { path: string; }; answer: null };
  route_preview: { args: { path: string; recipe: Recipe; }; answer: null };
  route_step: { args: { path: string; }; answer: RouteStepAnswer };
  save_recipe: { args: { path: string; recipe: Recipe; }; answer: Recipe };
  seek_preview: { args: { distance_m: number; }; answer: null };
  set_preview_check: { args: { on: boolean; }; answer: null };
  set_preview_speed: { args: { speed_kmh: number; }; answer: null };
  start_bake: { args: { path: string; }; answer: null };
  start_preview: { args: { path: string; speed_kmh: number; }; answer: null };
  stop_bake: { args: { path: string; }; answer: null };
  stop_preview: { args: Record<string, never>; answer: null };
  track_report: { args: { path: string; }; answer: null };
  update_route: { args: { path: string; }; answer: null };
}
