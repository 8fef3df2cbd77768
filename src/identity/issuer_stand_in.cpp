/*
 * Runs the issuer program as a child process for tests and plays the browser that visits it. The
 * constructor starts the child in a temporary folder, reads its address and authority from its
 * output, and builds the HTTP client with which set_variant and counts later steer and question
 * it. BrowserStandIn follows the issuer's redirect to the sign-in listener on a thread of its own,
 * and visit collects the result. send_raw and status_of work below the HTTP client, for requests
 * written out byte by byte.
 */
#include "identity/issuer_stand_in.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmost::identity::testing {

using namespace std::chrono_literals;

IssuerStandIn::IssuerStandIn(const std::filesystem::path& program, std::vector<std::string> args) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/quillmost-issuer-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  dir_ = pattern;
  // Port 0 lets the system pick a free port, so several issuers can run at once; the real address
  // comes back in the child's output.
  process::Command command{.program = program, .args = {"--port", "0", "--dir", dir_.string()}};
  for (auto& a : args) command.args.push_back(std::move(a));
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::file(dir_ / "issuer.log");
  auto child = process::Child::spawn(command);
  if (!child) throw std::runtime_error(child.error().message());
  child_.emplace(std::move(*child));
  process::LineReader lines(child_->stdout_fd());
  std::string authority;
  // One deadline covers all the start-up lines together, not 10 s for each.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    auto line = lines.next(deadline);
    if (!line) throw std::runtime_error("the stand-in issuer did not get ready");
    // The prefix "issuer " is 7 characters long and "authority " is 10, so the rest of the line is
    // the value. Other lines are skipped until "ready", which must come after both values.
    if (line->starts_with("issuer ")) base_url_ = line->substr(7);
    if (line->starts_with("authority ")) authority = line->substr(10);
    if (*line == "ready") break;
  }
  std::ifstream in(authority);
  std::stringstream pem;
  pem << in.rdbuf();
  ca_pem_ = pem.str();
  // This comes last because http_also_trusting reads ca_pem_, which has just been filled.
  http_ = std::make_unique<transport::HttpClient>(http_also_trusting(""));
}

transport::HttpClient IssuerStandIn::http_also_trusting(std::string_view other_ca_pem) const {
  transport::TlsClientConfig tls = transport::tls_client_config();
  if (!tls.add_anchors_pem(ca_pem_)) throw std::runtime_error("the stand-in's authority does not parse");
  if (!other_ca_pem.empty() && !tls.add_anchors_pem(other_ca_pem)) {
    throw std::runtime_error("the other authority does not parse");
  }
  return transport::HttpClient(std::move(tls));
}

IssuerStandIn::~IssuerStandIn() {
  // The child is stopped before its folder is removed, so that it does not go on writing there.
  // The error code overload keeps a failed removal from throwing out of the destructor.
  if (child_) child_->terminate(2s);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void IssuerStandIn::set_variant(const std::string& variant) const {
  transport::HttpRequest request = transport::HttpRequest::get(base_url_ + "/stand-in/variant", 5s);
  // The request is built as a GET for its address and time limit, then turned into a POST with the
  // variant's name as plain text.
  request.method = transport::HttpMethod::post;
  request.body = transport::HttpBody{"text/plain", variant};
  auto answer = http_->send(request);
  if (!answer || answer->status != 200) throw std::runtime_error("the stand-in refused the variant " + variant);
}

IssuerCounts IssuerStandIn::counts() const {
  auto answer = http_->send(transport::HttpRequest::get(base_url_ + "/stand-in/requests", 5s));
  if (!answer || answer->status != 200) throw std::runtime_error("the stand-in did not count");
  // A reply that is not JSON or lacks one of the counters throws, so a test cannot mistake it for
  // a count of zero.
  const auto j = nlohmann::json::parse(answer->body);
  return IssuerCounts{j.at("authorize").get<int>(), j.at("authorization_code").get<int>(),
                      j.at("refresh_token").get<int>()};
}

BrowserStandIn::~BrowserStandIn() {
  // The visit's thread uses this object's members through the captured this, so they must stay
  // alive until it ends.
  if (visit_.valid()) visit_.wait();
}

std::expected<void, std::string> BrowserStandIn::open(std::string_view address) {
  address_ = std::string(address);
  // The visit needs its own thread: its last request is answered only once the caller listens for
  // the callback, which happens after open returns. Visiting right here would leave each side
  // waiting for the other.
  visit_ = std::async(std::launch::async, [this] {
    BrowserVisit visit;
    auto authorize = http_.send(transport::HttpRequest::get(address_, 10s));
    if (!authorize) {
      visit.error = authorize.error().message();
      return visit;
    }
    const auto location = authorize->header("Location");
    if (authorize->status != 302 || !location) {
      visit.error = "the issuer answered " + std::to_string(authorize->status) + " without a redirect";
      return visit;
    }
    // "http://127.0.0.1:<port>/..." : the listener's port.
    const std::string target(*location);
    const std::size_t colon = target.find(':', 7);
    const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
    // Each stray request is sent and its answer read to the end before the real callback goes out,
    // so the listener meets them in this order.
    for (const std::string& stray : stray_) send_raw(port, stray);
    auto callback = http_.send(transport::HttpRequest::get(target, 10s));
    if (!callback) {
      visit.error = callback.error().message();
      return visit;
    }
    visit.listener_status = callback->status;
    return visit;
  });
  // Success here means only that the visit has started; its failures are reported through visit.
  return {};
}

std::optional<BrowserVisit> BrowserStandIn::visit() {
  // get blocks until the visit ends and empties the future, so a second call gives nothing, as
  // does a call before open.
  if (!visit_.valid()) return std::nullopt;
  return visit_.get();
}

// Sends the bytes exactly as given and reads until the peer closes, so it suits servers that end
// the connection after one answer. A refused connection gives an empty string.
std::string send_raw(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

int status_of(std::string_view answer) {
  // The prefix takes 9 characters and the code 3, hence the minimum of 12: "HTTP/1.1 400 Bad
  // Request" gives 400. Anything else gives 0, which is no valid status.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

}  // namespace quillmost::identity::testing
