// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { EditorSection, FootageFile, Recipe, TimeRange, VideoReading } from "./route_editor";

export interface PackageUpdating {
  fraction: number | null;
}

export interface PackageFailed {
  reason: string;
  log_tail: string[];
}

export type CheckState = "ok" | "warning" | "failure" | "later";

export interface SectionRow {
  section: EditorSection;
  state: CheckState;
  count?: number;
  updating: boolean;
}

export type FinishCheck = "footage" | "trims" | "gradient" | "lane" | "package" | "name" | "thumbnail";

export type RowVerdict = "ok" | "warning" | "failure";

export interface FinishRow {
  check: FinishCheck;
  verdict: RowVerdict;
  reason: string;
  section: EditorSection | null;
}

export interface FinishSummary {
  route_id: string;
  rows: FinishRow[];
  may_submit: boolean;
  distance_m: number | null;
  ascent_m: number | null;
  segments: number;
  still: string | null;
  still_url: string | null;
}

export interface FinishStateAnswer {
  freshness: { state: "up_to_date" } | { state: "out_of_date" } | ({ state: "updating" } & PackageUpdating) | ({ state: "failed" } & PackageFailed);
  sections: SectionRow[];
  summary: FinishSummary;
}

export interface FootageUploadAnswer {
  done_bytes: number;
  total_bytes: number;
  uploaded: boolean;
  route_id: string;
}

export interface NewRouteAnswer {
  path: string;
  route: string;
  recipe: Recipe;
}

export type CheckItem = "resolution" | "kept_length" | "gps" | "camera_motion" | "stops" | "bottom_crop";

export type Verdict = "ok" | "warning" | "failure";

export type RowFix = "trim" | "video" | "bottom_crop";

export interface CheckRow {
  check: CheckItem;
  verdict: Verdict;
  reason: string;
  detail?: string;
  fix: RowFix | null;
}

export interface ProcessCheck {
  rows: CheckRow[];
  kept_stops: TimeRange[];
  long_stops: TimeRange[];
  blocked: string | null;
  estimate_s: number;
}

export interface StatusUploading {
  fraction: number;
}

export interface StatusRefused {
  reason: string;
}

export interface StatusWaiting {
  position: number | null;
}

export interface StatusProcessing {
  fraction: number;
  time_left_s: number | null;
  taking_longer: boolean;
}

export interface StatusJobFailed {
  failure: string;
}

export interface StatusUpdating {
  fraction: number | null;
}

export type BakeStage = "plan" | "reconstruct" | "fuse" | "layers" | "privacy" | "encode" | "light";

export type StageState = "pending" | "running" | "done" | "failed";

export interface ServerStage {
  stage: BakeStage;
  state: StageState;
  fraction?: number;
  took_s?: number;
}

export type EditorStep = "trim" | "check" | "processing" | "finish";

export interface FreshnessUpdating {
  fraction: number | null;
}

export interface FreshnessFailed {
  failure: string;
}

export interface ServerRouteView {
  route_id: string;
  name: string;
  status: ({ is: "uploading" } & StatusUploading) | { is: "checking_the_video" } | ({ is: "refused" } & StatusRefused) | { is: "ready_to_process" } | ({ is: "waiting" } & StatusWaiting) | ({ is: "processing" } & StatusProcessing) | ({ is: "job_failed" } & StatusJobFailed) | { is: "ready_to_finish" } | { is: "out_of_date" } | ({ is: "updating" } & StatusUpdating) | { is: "process_again" } | { is: "submitted" } | { is: "expired" } | { is: "unknown" };
  created_at: number;
  stages: ServerStage[];
  path: string | null;
  opens: EditorStep;
  freshness: { state: "up_to_date" } | { state: "out_of_date" } | ({ state: "updating" } & FreshnessUpdating) | ({ state: "failed" } & FreshnessFailed) | null;
  rideable: boolean;
}

export interface Quota {
  used_gb: number;
  limit_gb: number;
}

export interface ServerRouteList {
  routes: ServerRouteView[];
  quota: Quota | null;
  queue_wait_s: number | null;
}

export interface YourRoute {
  route: string;
  path: string;
  name: string;
  duration_s: number;
  video: string;
  status: { is: "draft" } | { is: "processing"; fraction: number; time_left_s: number; taking_longer: boolean } | { is: "stalled"; stage: BakeStage } | { is: "failed"; stage: BakeStage; reason: string } | { is: "ready_to_finish" } | { is: "process_again" } | { is: "submitted" } | { is: "video_missing" } | null;
  progress: number | null;
  still: string | null;
  footage: string | null;
  refused: string | null;
  still_url: string | null;
  footage_url: string | null;
}

export interface FootageProgress {
  done_bytes: number;
  total_bytes: number;
  uploaded: boolean;
}

export interface NewRouteProgress {
  done_bytes: number;
  total_bytes: number;
}

export interface PublishingCommands {
  find_video: { args: { path: string; chosen: string; }; answer: FootageFile };
  finish_state: { args: { path: string; }; answer: FinishStateAnswer };
  footage_upload_progress: { args: { path: string; }; answer: FootageUploadAnswer | null };
  hash_route: { args: { path: string; }; answer: Recipe };
  new_route: { args: { path: string; }; answer: NewRouteAnswer };
  process_check: { args: { recipe: Recipe; reading: VideoReading; }; answer: ProcessCheck };
  read_video: { args: { path: string; }; answer: VideoReading };
  server_route: { args: { route_id: string; path?: string | null; }; answer: ServerRouteView };
  server_route_action: { args: { route_id: string; action: string; path?: string | null; }; answer: ServerRouteView };
  server_routes: { args: Record<string, never>; answer: ServerRouteList };
  submit_route: { args: { path: string; }; answer: null };
  update_server_route: { args: { path: string; }; answer: ServerRouteView };
  upload_route_footage: { args: { path: string; }; answer: FootageUploadAnswer };
  video_parts: { args: { path: string; }; answer: FootageFile[] };
  your_routes: { args: Record<string, never>; answer: YourRoute[] };
}

// Its events to the interface, by name: the payload.
export interface PublishingEvents {
  "footage-upload-progress": FootageProgress;
  "new-route-progress": NewRouteProgress;
}
