#pragma once
// The roads one stand-in serves: its own road (the --route one) and, given
// --filmed-packages, every filmed route whose processing left a package
// there, each in a session of its own opened by the first Join that asks for
// it, as the instance host a filmed route's admission names does.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>

#include "tools/session-server/options.hpp"
#include "tools/session-server/session.hpp"
#include "transport/session_stream.hpp"

namespace quillmost::session_server {

class Roads {
 public:
  Roads(asio::io_context& io, Options options, Session& home);

  // Reads the connection's first frame and hands the connection, that frame
  // with it, to the session of the road its Join asks for; anything else (or
  // a road no package is there for) goes to the home session, which answers
  // it as it answers every frame.
  asio::awaitable<void> serve(transport::SessionStream stream);

 private:
  // The session of `route_id`, opened on first use; nullptr when it is no
  // filmed route with a package.
  Session* filmed_session(const std::string& route_id);

  asio::io_context& io_;
  Options options_;
  Session& home_;
  std::map<std::string, std::unique_ptr<Session>> filmed_;
};

}  // namespace quillmost::session_server
