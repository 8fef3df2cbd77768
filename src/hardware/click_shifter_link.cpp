/*
 * Pairs one Click shifter over Bluetooth LE and keeps it connected until its handle is
 * disconnected or dropped. pair_click reads the model from the advertisement, connects once, opens
 * a session and starts supervise_click, which probes the link and puts a new session in place of a
 * lost one. Every session has its own run_click_notifications task, but all of them send into the
 * same channel and battery record, so a receiver lives through a reconnection. Supervision and
 * handle share the slot, a mutex around the current session; whoever takes the session out of it
 * ends it.
 */
#include "hardware/click_shifter_link.hpp"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "common/async/time.hpp"
#include "hardware/device_search_by_id.hpp"
#include "hardware/logging.hpp"
#include "hardware/ftms.hpp"
#include "hardware/heart_rate.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
constexpr auto search_limit = 10s;
constexpr std::string_view greeting = "RideOn";

class ClickLink final : public ShifterLink {
 public:
  ClickLink(async::Clock& clock, std::shared_ptr<ble::Peripheral> peripheral, ble::Characteristic control)
      : clock_(clock), peripheral_(std::move(peripheral)), control_(std::move(control)) {}

  asio::awaitable<std::expected<ble::NotificationStream, DeviceError>> notifications() override {
    auto stream = co_await peripheral_->notifications();
    if (!stream) co_return std::unexpected(stream.error().text());
    co_return std::move(*stream);
  }

  asio::awaitable<std::expected<void, DeviceError>> subscribe(bytes::Uuid uuid) override {
    if (uuid != uuids::click_measurement && uuid != uuids::click_response) {
      co_return std::unexpected(fmt::format("{} is not served", uuid.to_string()));
    }
    const auto characteristic = ble::find_characteristic(*peripheral_, uuid);
    if (!characteristic) co_return std::unexpected(ble::BluetoothError::no_such_characteristic().text());
    if (auto done = co_await peripheral_->subscribe(*characteristic); !done) {
      co_return std::unexpected(done.error().text());
    }
    co_return std::expected<void, DeviceError>{};
  }

  asio::awaitable<std::expected<void, DeviceError>> write_ride_on() override {
    const bytes::Bytes value(greeting.begin(), greeting.end());
    if (auto done = co_await peripheral_->write(control_, value, ble::WriteType::WithoutResponse); !done) {
      co_return std::unexpected(done.error().text());
    }
    co_return std::expected<void, DeviceError>{};
  }

  asio::awaitable<std::optional<bytes::Bytes>> read_characteristic(bytes::Uuid uuid) override {
    const auto characteristic = ble::find_characteristic(*peripheral_, uuid);
    if (!characteristic) co_return std::nullopt;
    auto answer = co_await async::with_timeout(clock_, device_question_limit, peripheral_->read(*characteristic));
    // Two layers: the outer one is empty when the time limit passed, the inner one holds the
    // read's own failure. Both end as nothing, so callers cannot tell a silent shifter from one
    // without the characteristic.
    if (!answer || !*answer) co_return std::nullopt;
    co_return std::move(**answer);
  }

  asio::awaitable<bool> is_connected() override { return probe_connected(clock_, peripheral_); }

  asio::awaitable<void> disconnect() override {
    auto done = co_await peripheral_->disconnect();
    if (!done) logger(LogTarget::ClickShifter).warn("could not disconnect the Click", {{"error", done.error().text()}});
  }

 private:
  async::Clock& clock_;
  std::shared_ptr<ble::Peripheral> peripheral_;
  ble::Characteristic control_;
};

// Stops a session's notification task and waits until it has ended, so that
// it sends nothing more.
asio::awaitable<void> stop_session_task(ShifterSession& session) {
  if (!session.notifications.valid()) co_return;
  session.notifications.abort();
  (void)co_await session.notifications.join();
  session.notifications.detach();
}

// Has no exit of its own: it runs until the handle aborts it. The device, the sender and the
// backoff live in this coroutine's frame and carry over from one loss to the next; clock and
// *model must outlive it.
asio::awaitable<void> supervise_click(async::Clock& clock, ClickDevice device, std::shared_ptr<ShifterSlot> slot,
                                      std::shared_ptr<LinkStatus> status, std::shared_ptr<BatteryRecord> battery,
                                      ShifterSender events, const ShifterModel* model, Backoff backoff) {
  for (;;) {
    // Nobody reports a loss to this task, and the end of a session's stream is not watched, so a
    // dropped link goes unnoticed until the next probe.
    co_await clock.sleep_for(probe_period);
    // The link is copied under the lock and probed after the lock is released. A slow probe would
    // otherwise keep disconnect() waiting and make the destructor's try_lock fail.
    std::shared_ptr<ShifterLink> link;
    {
      auto guard = co_await slot->lock();
      if (*guard) link = (*guard)->link;
    }
    bool healthy = false;
    if (link) healthy = co_await link->is_connected();
    link.reset();
    if (healthy) continue;

    // Lost: the old session ends before anything new starts; a lost link gets
    // no disconnect request.
    std::optional<ShifterSession> lost;
    {
      auto guard = co_await slot->lock();
      // exchange rather than a plain move: a moved-from optional still holds a value. With the
      // slot truly empty, a disconnect() during the reconnection finds no link and sends no
      // request.
      lost = std::exchange(*guard, std::nullopt);
    }
    if (lost) co_await stop_session_task(*lost);
    lost.reset();
    status->set(LinkStatus::not_connected);

    for (;;) {
      auto connected = co_await connect_with_retries<std::shared_ptr<ShifterLink>>(
          clock, *status, backoff, [&device]() { return device.connect_click(); });
      auto session = co_await open_click_session(connected, events, battery, *model);
      if (!session) {
        logger(LogTarget::ClickShifter).warn("the Click connected but its session did not open", {{"error", session.error().message()}});
        co_await connected->disconnect();
        status->set(LinkStatus::not_connected);
        // The same backoff as for failed connects, so a shifter that connects but refuses its
        // session is not tried again without a pause.
        co_await clock.sleep_for(next_backoff(backoff));
        continue;
      }
      {
        auto guard = co_await slot->lock();
        *guard = std::move(*session);
      }
      // Set after the slot is filled, so connected is not shown while the slot is still empty.
      status->set(LinkStatus::connected);
      break;
    }
  }
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, DeviceError>> ClickDevice::find_click_peripheral() {
  if (auto started = co_await adapter_->start_scan(ble::ScanFilter{}); !started) {
    co_return std::unexpected(started.error().text());
  }
  const auto deadline = clock_->now() + search_limit;
  auto found = co_await find_peripheral_by_id(*clock_, *adapter_, id_, deadline);
  (void)co_await adapter_->stop_scan();
  if (!found) {
    co_return std::unexpected(
        fmt::format("shifter \"{}\" is no longer present \u2014 press a button to wake it", id_));
  }
  last_ = found;
  co_return found;
}

// Pairing asks for the type and then for the name; the second question is answered by the
// peripheral the first one found, without another scan of up to 10 s.
asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, DeviceError>> ClickDevice::known_or_found() {
  if (last_) co_return last_;
  co_return co_await find_click_peripheral();
}

// Fails when the search or the property query fails; answers nothing when the advertisement has no
// data under the company id or that data is empty. Data 0A 01 gives 10.
asio::awaitable<std::expected<std::optional<std::uint8_t>, DeviceError>> ClickDevice::click_advertised_type() {
  QUILLMOST_CO_TRY(peripheral, co_await known_or_found());
  auto properties = co_await peripheral->properties();
  if (!properties) co_return std::unexpected(properties.error().text());
  if (!*properties) co_return std::nullopt;
  const auto& data = (*properties)->manufacturer_data;
  const auto it = data.find(uuids::click_company_id);
  if (it == data.end() || it->second.empty()) co_return std::nullopt;
  co_return it->second.front();
}

asio::awaitable<std::optional<std::string>> ClickDevice::click_local_name() {
  auto peripheral = co_await known_or_found();
  if (!peripheral) co_return std::nullopt;
  auto properties = co_await (*peripheral)->properties();
  if (!properties || !*properties) co_return std::nullopt;
  co_return (*properties)->local_name;
}

asio::awaitable<std::expected<std::shared_ptr<ShifterLink>, DeviceError>> ClickDevice::connect_click() {
  QUILLMOST_CO_TRY(peripheral, co_await find_click_peripheral());
  if (auto connected = co_await peripheral->connect(); !connected) co_return std::unexpected(connected.error().text());
  if (auto discovered = co_await peripheral->discover_services(); !discovered) {
    co_return std::unexpected(discovered.error().text());
  }
  const auto all = ble::characteristics(*peripheral);
  auto has = [&all](const bytes::Uuid& uuid) {
    return std::any_of(all.begin(), all.end(), [&uuid](const ble::Characteristic& c) { return c.uuid == uuid; });
  };
  const auto control = ble::find_characteristic(*peripheral, uuids::click_control);
  if (!has(uuids::click_measurement) || !control || !has(uuids::click_response)) {
    (void)co_await peripheral->disconnect();
    co_return std::unexpected(std::string("the device does not serve the Click's characteristics"));
  }
  std::shared_ptr<ShifterLink> link = std::make_shared<ClickLink>(*clock_, std::move(peripheral), *control);
  co_return link;
}

asio::awaitable<std::expected<ShifterSession, DeviceError>> open_click_session(std::shared_ptr<ShifterLink> link,
                                                                               ShifterSender events,
                                                                               std::shared_ptr<BatteryRecord> battery,
                                                                               const ShifterModel& model) {
  // The stream comes before the subscriptions, so no report can arrive while nothing is there to
  // take it. A step that fails returns at once and leaves the disconnecting to the caller, as both
  // callers do.
  QUILLMOST_CO_TRY(stream, co_await link->notifications());
  QUILLMOST_CO_TRY_VOID(co_await link->subscribe(uuids::click_measurement));
  QUILLMOST_CO_TRY_VOID(co_await link->subscribe(uuids::click_response));
  QUILLMOST_CO_TRY_VOID(co_await link->write_ride_on());
  // A missing or unanswered battery value does not fail the session. Only the first byte counts:
  // 0x55 is stored and announced as 85. On first pairing nobody can have subscribed yet, so that
  // value is seen through battery_pct().
  if (auto value = co_await link->read_characteristic(uuids::battery_level); value && !value->empty()) {
    battery->set(value->front());
    (void)events.send(ShifterEvent::battery(value->front()));
  }
  const auto executor = co_await asio::this_coro::executor;
  // Started last, so the battery event goes out ahead of this session's presses. The task keeps a
  // reference to model, which must outlive it.
  auto task = async::spawn(executor, run_click_notifications(std::move(stream), std::move(events),
                                                             std::move(battery), model));
  co_return ShifterSession{std::move(link), std::move(task)};
}

asio::awaitable<void> run_click_notifications(ble::NotificationStream stream, ShifterSender events,
                                              std::shared_ptr<BatteryRecord> battery, const ShifterModel& model) {
  // Local to the task, so nothing held in an earlier session counts here. If the first report is
  // 0xFFFFEFFF, bit 12 has gone from 1 to 0 and gives code 1; the same bitmap again gives nothing.
  std::uint32_t buttons = click_all_released;
  while (auto notification = co_await stream.next()) {
    if (notification->uuid != uuids::click_measurement) continue;
    const auto message = decode_click_notification(notification->value);
    if (!message) {
      logger(LogTarget::ClickShifter).debug("undecodable Click notification",
                        {{"error", message.error().message()}, {"bytes", decimal_bytes_text(notification->value)}});
      continue;
    }
    switch (message->kind) {
      case ClickMessage::Kind::Other:
        break;
      case ClickMessage::Kind::Battery: {
        const auto percent = static_cast<std::uint8_t>(message->value);
        battery->set(percent);
        (void)events.send(ShifterEvent::battery(percent));
        break;
      }
      case ClickMessage::Kind::Buttons:
        // Releases give no code but are stored too; without that a second press of the same button
        // would show no change.
        for (const auto code : update_click_buttons(buttons, message->value, model)) {
          (void)events.send(ShifterEvent::press(code));
        }
        break;
    }
  }
}

std::string click_display_name(const std::optional<std::string>& local_name, const ShifterModel& model) {
  // Trimming only decides whether the name is usable; the name itself goes into the result with
  // its spaces.
  if (!local_name || bytes::trim_unicode_whitespace(*local_name).empty()) return std::string(model.name);
  std::string_view rest = model.name;
  constexpr std::string_view prefix = "Click ";
  while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return fmt::format("{} {}", *local_name, rest);
}

ShifterHandle::ShifterHandle(std::string name, std::shared_ptr<LinkStatus> status, ShifterSender events,
                             std::shared_ptr<BatteryRecord> battery, std::shared_ptr<ShifterSlot> slot,
                             async::Task<void> supervision)
    : name_(std::move(name)),
      status_(std::move(status)),
      events_(std::move(events)),
      battery_(std::move(battery)),
      slot_(std::move(slot)),
      supervision_(std::move(supervision)) {}

ShifterHandle::~ShifterHandle() {
  // A destructor cannot co_await, so the tasks are aborted but not joined. If the slot is held at
  // this moment, its session goes when the last owner of the slot does.
  supervision_.abort();
  // Without waiting: when the slot is free, the session ends here and its
  // link goes without a disconnect request.
  if (auto guard = slot_->try_lock()) {
    auto session = std::exchange(**guard, std::nullopt);
    if (session) session->notifications.abort();
  }
}

// Supervision must end first: left running, it would take the emptied slot for a lost link and
// reconnect. A further call finds the slot empty and sends no second request.
asio::awaitable<void> ShifterHandle::disconnect() {
  if (supervision_.valid()) {
    supervision_.abort();
    // Wait until it has unwound: a session it was opening must not land in
    // the slot after this.
    (void)co_await supervision_.join();
    supervision_.detach();
  }
  {
    auto guard = co_await slot_->lock();
    auto session = std::exchange(*guard, std::nullopt);
    if (session) {
      co_await stop_session_task(*session);
      co_await session->link->disconnect();
    }
  }
  status_->set(LinkStatus::not_connected);
}

asio::awaitable<std::expected<std::shared_ptr<ShifterHandle>, DeviceError>> pair_click(ble::Central& central,
                                                                                       async::Clock& clock,
                                                                                       std::string id) {
  // Wraps a text twice: BluetoothError::other puts "bluetooth error: " in front, then the sentence
  // with the id goes around it. It refers to id, which is why id is copied into the device below
  // and not moved.
  auto fail = [&id](const std::string& text) {
    return std::unexpected(
        fmt::format("could not pair shifter \"{}\": {}", id, ble::BluetoothError::other(text).message()));
  };
  auto adapter = co_await first_adapter(central);
  if (!adapter) co_return fail(adapter.error().text());

  ClickDevice device(clock, std::move(*adapter), id);
  auto type = co_await device.click_advertised_type();
  if (!type) co_return fail(type.error().message());
  // No type byte leaves the default verdict, NotAShifter, which is refused on the next line. Only
  // a readable model gets past that, so verdict.model is set when it is dereferenced.
  const ShifterVerdict verdict = *type ? classify_shifter(**type) : ShifterVerdict{};
  if (auto refusal = shifter_refusal_text(verdict)) co_return fail(*refusal);
  const ShifterModel& model = *verdict.model;

  const auto local_name = co_await device.click_local_name();
  std::string name = click_display_name(local_name, model);

  ShifterSender events = async::broadcast<ShifterEvent>(shifter_channel_capacity);
  auto status = std::make_shared<LinkStatus>(LinkStatus::connecting);
  auto battery = std::make_shared<BatteryRecord>();

  auto link = co_await device.connect_click();
  if (!link) {
    status->set(LinkStatus::not_connected);
    co_return fail(link.error().message());
  }
  auto session = co_await open_click_session(*link, events, battery, model);
  if (!session) {
    co_await (*link)->disconnect();
    status->set(LinkStatus::not_connected);
    co_return fail(session.error().message());
  }
  status->set(LinkStatus::connected);
  auto slot = std::make_shared<ShifterSlot>(std::optional<ShifterSession>(std::move(*session)));

  const auto executor = co_await asio::this_coro::executor;
  // The shared pointers and the sender are copied into the task here and moved into the handle
  // afterwards; the other way round the task would get empty ones. The device moves in with them,
  // for later searches.
  auto supervision = async::spawn(
      executor, supervise_click(clock, std::move(device), slot, status, battery, events, &model, device_backoff()));
  co_return std::make_shared<ShifterHandle>(std::move(name), std::move(status), std::move(events), std::move(battery),
                                            std::move(slot), std::move(supervision));
}

}  // namespace quillmost::hardware
