/*
 * Turns the dispatcher's callback into a blocking call: the callback fulfils a promise captured by
 * reference, and the caller waits on its future without a time limit.
 */
#include "shell/testing/call_command.hpp"

#include "common/json.hpp"

#include <future>

namespace quillmost::shell::testing {

Outcome call_command(Dispatcher& dispatcher, std::string name, const std::string& args) {
  std::promise<Outcome> answer;
  auto future = answer.get_future();
  dispatcher.invoke(Call::with_json(std::move(name), *json::from_value(*json::parse_value(args))),
                    [&answer](Outcome o) { answer.set_value(std::move(o)); });
  return future.get();
}

}  // namespace quillmost::shell::testing
