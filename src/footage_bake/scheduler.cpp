/*
 * Drives a set of dependent work units to completion in one single-threaded loop: hand units to
 * idle executors, sleep, poll what runs, then record a heartbeat. The set-up turns output paths
 * and keys into a count of open dependencies per unit, and finishing a unit lowers the counts of
 * those that wait on it, which lets them start. Per-stage counters of waiting and running units
 * decide when a stage closes, so a unit that moves between the lists must change them too. An
 * error ends the loop only after units still running are stopped.
 */
#include "footage_bake/scheduler.hpp"

#include <charconv>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quillmost::footage_bake {

void SystemBakeClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Walks the lines from the end, so the first one that parses is the latest count, and a
// half-written or malformed last line falls back to the one before it.
std::optional<std::uint64_t> last_frame_count(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  constexpr std::string_view space = " \t\r\n\v\f";
  for (;;) {
    const auto start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("frame=")) {
      line.remove_prefix(6);
      line.remove_prefix(std::min(line.size(), line.find_first_not_of(space)));
      if (auto last = line.find_last_not_of(space); last != std::string_view::npos) line = line.substr(0, last + 1);
      if (line.starts_with('+')) line.remove_prefix(1);
      std::uint64_t count = 0;
      auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
      // The whole rest must be digits: from_chars stops at the first other character, so 12x
      // leaves end short of the line's end. It takes no plus sign itself, hence the one removed
      // above.
      if (!line.empty() && ec == std::errc() && end == line.data() + line.size()) return count;
    }
    if (start == std::string_view::npos) return std::nullopt;
    text = text.substr(0, start);
  }
}

namespace {

constexpr std::size_t stage_index(BakeStage s) { return static_cast<std::size_t>(s); }

struct RunningEntry {
  std::size_t unit;
  std::unique_ptr<RunningUnit> handle;
  std::size_t executor;
  double start_s;
};

struct StageRun {
  BakeStage stage;
  std::vector<std::string> executors;
};

class Scheduler {
 public:
  Scheduler(StageBook& book, const ScheduleRequest& request, BakeClock& clock, std::ostream& log)
      : book_(book), request_(request), clock_(clock), log_(log), units_(request.units) {}

  // Starting comes before the empty check: if nothing runs after a start pass, no dependency can
  // finish any more, so units still waiting would wait for ever. With none waiting either, the
  // call is complete.
  std::expected<void, SchedulerError> run() {
    if (auto prepared = prepare(); !prepared) return prepared;
    for (;;) {
      if (auto started = start_work(); !started) return started;
      if (running_.empty()) {
        if (waiting_.empty()) return {};
        return std::unexpected(SchedulerError{units_[waiting_.front()].kind,
                                              std::to_string(waiting_.size()) + " units wait on units that never finished"});
      }
      clock_.sleep(poll_interval);
      if (auto polled = poll(); !polled) return polled;
      heartbeat();
    }
  }

 private:
  // A failed write is logged and not passed on, so the units keep running.
  void write() {
    if (auto written = book_.write(); !written) log_ << "bake runner: " << written.error().message() << '\n';
  }

  // The steps build on each other: dependency counts must stand before units found in the store
  // are marked done, as that lowers them, and the waiting list is formed from what is left.
  std::expected<void, SchedulerError> prepare() {
    std::unordered_map<std::string_view, std::size_t> producers;
    for (std::size_t u = 0; u < units_.size(); ++u) {
      index_of_.emplace(units_[u].key, u);
      for (const auto& o : units_[u].outputs) producers[o] = u;
    }
    remaining_.assign(units_.size(), 0);
    waiters_.resize(units_.size());
    std::vector<std::string_view> deps;
    for (std::size_t u = 0; u < units_.size(); ++u) {
      deps.assign(units_[u].needs.begin(), units_[u].needs.end());
      for (const auto& input : units_[u].inputs) {
        auto p = producers.find(input);
        // An input that no unit produces is taken as given, and a unit that reads its own output
        // does not wait on itself.
        if (p == producers.end() || p->second == u) continue;
        const std::string_view key = units_[p->second].key;
        if (std::find(deps.begin(), deps.end(), key) == deps.end()) deps.push_back(key);
      }
      // A key no unit of the call has can never be done: it stays counted.
      for (auto key : deps) {
        ++remaining_[u];
        if (auto w = index_of_.find(key); w != index_of_.end()) waiters_[w->second].push_back(u);
      }
    }
    for (const auto* e : request_.executors) {
      for (std::size_t s = 0; s < stage_count; ++s) takers_[s] += e->takes(static_cast<BakeStage>(s)) ? 1 : 0;
    }
    for (std::size_t u = 0; u < units_.size(); ++u) ++stage_total_[stage_index(units_[u].kind)];
    for (std::size_t u = 0; u < units_.size(); ++u) {
      if (request_.store->has_outputs(units_[u].outputs)) mark_done(u);
    }
    for (std::size_t u = 0; u < units_.size(); ++u) {
      if (done_keys_.contains(units_[u].key)) continue;
      waiting_.push_back(u);
      ++stage_waiting_[stage_index(units_[u].kind)];
    }
    // Only units left to run need an executor for their stage. The check comes before any start,
    // and the first such unit in plan order names the error.
    for (std::size_t u : waiting_) {
      if (takers_[stage_index(units_[u].kind)] == 0) {
        return std::unexpected(SchedulerError{units_[u].kind, "no executor takes " + std::string(footage::stage_json_name(units_[u].kind)) +
                                                                  " units (" + units_[u].what +
                                                                  "): name one in the bake runner's configuration"});
      }
    }
    // A stage with nothing to do, including one without units, is closed here, since poll closes a
    // stage only after one of its units finishes.
    for (BakeStage s : request_.stages) {
      if (stage_waiting_[stage_index(s)] == 0) {
        book_.stage_done(s, clock_.now_s(), {});
        write();
      }
    }
    return {};
  }

  // A plan's keys are unique; a repeated key is done once.
  void mark_done(std::size_t u) {
    if (!done_keys_.insert(units_[u].key).second) return;
    ++stage_done_[stage_index(units_[u].kind)];
    auto indexed = index_of_.find(units_[u].key);
    for (std::size_t w : waiters_[indexed->second]) --remaining_[w];
  }

  bool busy(std::size_t executor) const {
    for (const auto& r : running_) {
      if (r.executor == executor) return true;
    }
    return false;
  }

  // A unit that failed is kept off the executor it last failed on, even if that one is idle and
  // the others are busy. The exception is a stage with a single taker, where the unit could
  // otherwise never run again.
  bool qualifies(std::size_t u, std::size_t executor) const {
    const BakeStage stage = units_[u].kind;
    if (!request_.executors[executor]->takes(stage) || remaining_[u] != 0) return false;
    auto failed = last_failed_on_.find(u);
    return failed == last_failed_on_.end() || failed->second != executor || takers_[stage_index(stage)] <= 1;
  }

  StageRun* started(BakeStage stage) {
    for (auto& s : started_) {
      if (s.stage == stage) return &s;
    }
    return nullptr;
  }

  void stop_all() {
    for (auto& r : running_) r.handle->stop();
    running_.clear();
  }

  // Gives each idle executor at most one unit per pass: the first waiting one that qualifies.
  // Earlier executors choose first, and a blocked unit at the front does not hold back those
  // behind it.
  std::expected<void, SchedulerError> start_work() {
    for (std::size_t i = 0; i < request_.executors.size(); ++i) {
      if (busy(i)) continue;
      auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](std::size_t u) { return qualifies(u, i); });
      if (found == waiting_.end()) continue;
      const std::size_t u = *found;
      waiting_.erase(found);
      const WorkUnit& unit = units_[u];
      --stage_waiting_[stage_index(unit.kind)];
      Executor& executor = *request_.executors[i];
      log_ << "bake runner: " << footage::stage_json_name(unit.kind) << ' ' << unit.what << " on " << executor.name() << '\n';
      StageRun* run = started(unit.kind);
      if (run == nullptr) {
        book_.stage_running(unit.kind, clock_.now_s());
        write();
        run = &started_.emplace_back(StageRun{unit.kind, {}});
      }
      // The record of an earlier run goes before the new start, so that a record found afterwards
      // belongs to this run.
      request_.store->remove(footage::unit_record_path(unit.key));
      const double start_s = clock_.now_s();
      auto handle = executor.start(unit);
      if (!handle) {
        stop_all();
        return std::unexpected(SchedulerError{unit.kind, handle.error().message()});
      }
      if (std::find(run->executors.begin(), run->executors.end(), executor.name()) == run->executors.end()) {
        run->executors.push_back(executor.name());
      }
      ++stage_running_[stage_index(unit.kind)];
      running_.push_back(RunningEntry{u, std::move(*handle), i, start_s});
    }
    return {};
  }

  // Removing an entry shifts the next one into the same position, so the index advances only past
  // units that still run.
  std::expected<void, SchedulerError> poll() {
    for (std::size_t at = 0; at < running_.size();) {
      UnitOutcome outcome = running_[at].handle->poll();
      if (outcome.kind == UnitOutcome::Kind::Running) {
        ++at;
        continue;
      }
      RunningEntry entry = std::move(running_[at]);
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(at));
      const WorkUnit& unit = units_[entry.unit];
      // Lowered before the outcome is handled, so that the unit just ended does not keep its own
      // stage open in the check below.
      --stage_running_[stage_index(unit.kind)];
      switch (outcome.kind) {
        case UnitOutcome::Kind::Done: {
          mark_done(entry.unit);
          const double now = clock_.now_s();
          book_.unit_done(unit, request_.executors[entry.executor]->name(), entry.start_s, now);
          write();
          const auto s = stage_index(unit.kind);
          if (stage_waiting_[s] == 0 && stage_running_[s] == 0) {
            StageRun* run = started(unit.kind);
            book_.stage_done(unit.kind, now, run != nullptr ? run->executors : std::vector<std::string>{});
            write();
          }
          break;
        }
        case UnitOutcome::Kind::Failed:
          // Counts failures, not starts. With retries at 1, the first gives 1 > 1, false, and the
          // unit runs again; the second gives 2 > 1 and ends the call. The failed unit has left
          // the list already, so stop_all reaches only the others.
          if (++attempts_[entry.unit] > request_.retries) {
            stop_all();
            return std::unexpected(SchedulerError{unit.kind, std::move(outcome.text)});
          }
          log_ << "bake runner: " << outcome.text << "; running it again\n";
          last_failed_on_[entry.unit] = entry.executor;
          waiting_.push_front(entry.unit);
          ++stage_waiting_[stage_index(unit.kind)];
          break;
        // Running was handled above, so this is a refusal, which ends the call whatever retries
        // are left.
        default:
          stop_all();
          return std::unexpected(SchedulerError{unit.kind, std::move(outcome.text)});
      }
    }
    return {};
  }

  // Adds the finished units, those found in the store included, to the frame shares of the running
  // ones: of two units, one done and one at 50 of 200 frames give (1 + 0.25) / 2 = 0.625. A
  // running unit whose progress file is missing or holds no count adds nothing.
  std::optional<double> stage_fraction(BakeStage stage) const {
    const std::size_t n = stage_total_[stage_index(stage)];
    if (n == 0) return std::nullopt;
    // A lone unit without progress could only show 0 until it ends, so no fraction is given at
    // all.
    if (n == 1) {
      for (const auto& u : units_) {
        if (u.kind == stage && !u.progress) return std::nullopt;
      }
    }
    double sum = static_cast<double>(stage_done_[stage_index(stage)]);
    for (const auto& r : running_) {
      const WorkUnit& unit = units_[r.unit];
      if (unit.kind != stage || !unit.progress) continue;
      auto path = request_.store->path_of(unit.progress->file);
      if (!path) continue;
      auto text = read_file_text(*path);
      if (!text) continue;
      auto count = last_frame_count(*text);
      if (!count) continue;
      const double frames = unit.progress->frames == 0 ? 1.0 : static_cast<double>(unit.progress->frames);
      sum += std::min(1.0, static_cast<double>(*count) / frames);
    }
    return sum / static_cast<double>(n);
  }

  void heartbeat() {
    const double now = clock_.now_s();
    for (const auto& s : started_) {
      const auto i = stage_index(s.stage);
      // A closed stage is skipped, so its recorded completion is not followed by another fraction.
      if (stage_waiting_[i] == 0 && stage_running_[i] == 0) continue;
      if (auto fraction = stage_fraction(s.stage)) book_.set_stage_fraction(s.stage, *fraction, now);
    }
    book_.heartbeat(now);
    write();
  }

  StageBook& book_;
  // Held by reference, and the maps below view the units' keys, so the request and its units must
  // outlive the scheduler.
  const ScheduleRequest& request_;
  BakeClock& clock_;
  std::ostream& log_;
  std::span<const WorkUnit> units_;

  std::unordered_map<std::string_view, std::size_t> index_of_;  // key -> its last unit in plan order
  std::vector<std::uint32_t> remaining_;                        // dependencies not done yet
  std::vector<std::vector<std::size_t>> waiters_;               // unit -> units that wait on its key
  std::unordered_set<std::string_view> done_keys_;
  // Unit indexes in plan order, apart from retries, which are put back in front.
  std::deque<std::size_t> waiting_;
  std::unordered_map<std::size_t, std::uint32_t> attempts_;
  std::unordered_map<std::size_t, std::size_t> last_failed_on_;
  std::vector<RunningEntry> running_;
  std::vector<StageRun> started_;
  std::array<std::size_t, stage_count> takers_{};
  std::array<std::size_t, stage_count> stage_total_{};
  std::array<std::size_t, stage_count> stage_done_{};
  std::array<std::size_t, stage_count> stage_waiting_{};
  std::array<std::size_t, stage_count> stage_running_{};
};

}  // namespace

std::expected<void, SchedulerError> schedule_units(StageBook& book, const ScheduleRequest& request, BakeClock& clock,
                                                   std::ostream& log) {
  return Scheduler(book, request, clock, log).run();
}

}  // namespace quillmost::footage_bake
