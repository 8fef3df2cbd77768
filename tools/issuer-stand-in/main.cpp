// quillmost-issuer: a stand-in for the sign-in issuer on loopback.
//
//   quillmost-issuer [--port N] [--dir DIR] [--variant NAME] [--sub SUB]
//                    [--client-id ID] [--id-token-lifetime SECONDS]
//                    [--given-name TEXT] [--family-name TEXT] [--accounts FILE]
//
// It makes a certificate authority and a server certificate for 127.0.0.1
// and localhost in DIR (a fresh temporary folder when not given), serves
// HTTPS on 127.0.0.1:N (8443 by default; 0 lets the system choose) and says
// on standard output, one per line:
//
//   issuer https://127.0.0.1:<port>
//   authority <DIR>/ca.pem
//   ready
//
// GET  /oauth/authorize  checks client_id, response_type=code, a loopback
//                        redirect_uri on path /callback and an S256
//                        code_challenge, then redirects (302) to redirect_uri
//                        with a one-time code and the state.
// POST /oauth/token      authorization_code: the code, redirect_uri,
//                        client_id and the S256 verifier must match; then
//                        refresh_token: a refresh token it issued (each is
//                        replaced by a new one on use). Tokens are unsigned
//                        JWT-shaped texts with sub, exp, iss, aud and names.
// Variants (--variant, or POST /stand-in/variant with the name as its body):
//   normal, invalid_grant (every token request is refused with
//   {"error":"invalid_grant"}), no_refresh_token, no_id_token, access_denied
//   (the authorize page sends the browser back with error=access_denied).
// GET  /stand-in/requests counts what was asked: {"authorize":N,
//                        "authorization_code":N,"refresh_token":N}.
// --accounts FILE keeps the refresh tokens it issued (read at start, written
// at each change), so that a rider signed in once stays signed in across
// its restarts.
// It logs one line per request on standard error, never a code or token.

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "common/form_url.hpp"
#include "transport/testing/stand_in_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmost::issuer_stand_in {
namespace {

struct Options {
  std::string variant = "normal";
  std::string sub = "stand-in-rider";
  std::string client_id = "zembrane-desktop";
  long long id_token_lifetime = 3600;
  std::string given_name = "Ada";
  std::string family_name = "Rider";
  // Where the refresh tokens it issued are kept, one per line, so that a
  // program signed in during one run is still signed in at the next.
  std::string accounts;
};

const std::set<std::string> variants = {"normal", "invalid_grant", "no_refresh_token", "no_id_token",
                                         "access_denied"};

// Takes the issuer's own flags; false for any other or a value it refuses.
bool read_flag(Options& o, const std::string& key, const std::string& value) {
  try {
    if (key == "--variant") {
      if (variants.count(value) == 0) return false;
      o.variant = value;
    } else if (key == "--sub") {
      o.sub = value;
    } else if (key == "--client-id") {
      o.client_id = value;
    } else if (key == "--id-token-lifetime") {
      o.id_token_lifetime = std::stoll(value);
    } else if (key == "--given-name") {
      o.given_name = value;
    } else if (key == "--family-name") {
      o.family_name = value;
    } else if (key == "--accounts") {
      o.accounts = value;
    } else {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string random_token(std::size_t n) {
  quillmost::bytes::Bytes raw(n);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  return quillmost::bytes::base64url_encode(raw);
}

std::string b64url(const std::string& text) {
  return quillmost::bytes::base64url_encode(quillmost::bytes::Bytes(text.begin(), text.end()));
}

// "http://127.0.0.1:<port>/callback" exactly: a code goes to nothing else.
bool is_loopback_callback(std::string_view uri) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!uri.starts_with(prefix)) return false;
  uri.remove_prefix(prefix.size());
  std::size_t digits = 0;
  while (digits < uri.size() && uri[digits] >= '0' && uri[digits] <= '9') ++digits;
  return digits >= 1 && digits <= 5 && uri.substr(digits) == "/callback";
}

struct Grant {
  std::string challenge;
  std::string redirect_uri;
  std::string client_id;
};

class Issuer {
 public:
  explicit Issuer(Options options) : options_(std::move(options)) {}

  void set_base(std::string base) { base_ = std::move(base); }

  void authorize(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++count_authorize_;
    const auto param = [&](const char* key) { return req.has_param(key) ? req.get_param_value(key) : std::string(); };
    const std::string redirect_uri = param("redirect_uri");
    // Only a loopback listener of this machine may receive a code.
    if (!is_loopback_callback(redirect_uri)) {
      log("authorize", "refused: redirect_uri is not a loopback callback");
      res.status = 400;
      res.set_content("redirect_uri must be http://127.0.0.1:<port>/callback", "text/plain");
      return;
    }
    const std::string state = param("state");
    const auto back = [&](const std::vector<quillmost::form::Pair>& pairs) {
      res.status = 302;
      res.set_header("Location", redirect_uri + "?" + quillmost::form::encode(pairs));
    };
    if (variant_ == "access_denied") {
      log("authorize", "denied (variant access_denied)");
      return back({{"error", "access_denied"}, {"state", state}});
    }
    if (param("client_id") != options_.client_id || param("response_type") != "code" ||
        param("code_challenge_method") != "S256" || param("code_challenge").size() != 43 || state.empty()) {
      log("authorize", "refused: invalid_request");
      return back({{"error", "invalid_request"}, {"state", state}});
    }
    const std::string code = random_token(24);
    codes_[code] = Grant{param("code_challenge"), redirect_uri, options_.client_id};
    log("authorize", "granted a code");
    back({{"code", code}, {"state", state}});
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> form;
    for (auto& [k, v] : quillmost::form::decode(req.body)) form[k] = v;
    const std::string grant_type = form["grant_type"];
    if (grant_type == "authorization_code") ++count_code_;
    if (grant_type == "refresh_token") ++count_refresh_;
    const auto refuse = [&](const std::string& error, const std::string& why) {
      log("token", grant_type + " refused: " + why);
      res.status = 400;
      res.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
    };
    if (variant_ == "invalid_grant") return refuse("invalid_grant", "variant invalid_grant");
    if (form["client_id"] != options_.client_id) return refuse("invalid_client", "unknown client_id");
    if (grant_type == "authorization_code") {
      auto found = codes_.find(form["code"]);
      if (found == codes_.end()) return refuse("invalid_grant", "unknown or used code");
      const Grant grant = found->second;
      codes_.erase(found);  // one use only, whatever follows
      if (form["redirect_uri"] != grant.redirect_uri) return refuse("invalid_grant", "redirect_uri differs");
      const auto digest = quillmost::digest::sha256(form["code_verifier"]);
      if (quillmost::bytes::base64url_encode(digest) != grant.challenge) {
        return refuse("invalid_grant", "code_verifier does not match the challenge");
      }
    } else if (grant_type == "refresh_token") {
      if (refresh_tokens_.erase(form["refresh_token"]) == 0) return refuse("invalid_grant", "unknown refresh token");
      keep_accounts();
    } else {
      return refuse("unsupported_grant_type", "grant_type " + grant_type);
    }
    nlohmann::ordered_json answer;
    answer["access_token"] = random_token(24);
    answer["token_type"] = "Bearer";
    answer["expires_in"] = 3600;
    if (variant_ != "no_id_token") answer["id_token"] = id_token();
    if (variant_ != "no_refresh_token") {
      const std::string refresh = random_token(32);
      refresh_tokens_.insert(refresh);
      keep_accounts();
      answer["refresh_token"] = refresh;
    }
    log("token", grant_type + " answered (variant " + variant_ + ")");
    res.set_content(answer.dump(), "application/json");
  }

  void set_variant(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (variants.count(req.body) == 0) {
      res.status = 400;
      res.set_content("unknown variant", "text/plain");
      return;
    }
    variant_ = req.body;
    log("variant", variant_);
    res.set_content(variant_, "text/plain");
  }

  void requests(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    nlohmann::ordered_json counts;
    counts["authorize"] = count_authorize_;
    counts["authorization_code"] = count_code_;
    counts["refresh_token"] = count_refresh_;
    res.set_content(counts.dump(), "application/json");
  }

  std::string variant_ = "normal";

 private:
  // Written whole through a sibling file and renamed, readable by its owner
  // alone: the tokens are secrets of this run's rider.
  void keep_accounts() const {
    if (options_.accounts.empty()) return;
    const std::string temporary = options_.accounts + ".tmp";
    {
      std::FILE* out = std::fopen(temporary.c_str(), "w");
      if (out == nullptr) return log("accounts", "could not be written");
      ::fchmod(::fileno(out), 0600);
      for (const auto& token : refresh_tokens_) std::fprintf(out, "%s\n", token.c_str());
      std::fclose(out);
    }
    std::rename(temporary.c_str(), options_.accounts.c_str());
  }

 public:
  void load_accounts() {
    if (options_.accounts.empty()) return;
    std::ifstream in(options_.accounts);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) refresh_tokens_.insert(line);
    }
  }

 private:
  std::string id_token() const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    nlohmann::ordered_json claims;
    claims["iss"] = base_;
    claims["sub"] = options_.sub;
    claims["aud"] = options_.client_id;
    claims["iat"] = now;
    claims["exp"] = now + options_.id_token_lifetime;
    claims["given_name"] = options_.given_name;
    claims["family_name"] = options_.family_name;
    claims["jti"] = random_token(12);  // two tokens of one second differ
    return b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(claims.dump()) + ".";
  }

  static void log(const std::string& what, const std::string& text) {
    std::cerr << "quillmost-issuer: " << what << ": " << text << std::endl;
  }

  Options options_;
  std::string base_;
  std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> refresh_tokens_;
  int count_authorize_ = 0;
  int count_code_ = 0;
  int count_refresh_ = 0;
};

}  // namespace
}  // namespace quillmost::issuer_stand_in

int main(int argc, char** argv) {
  namespace stand_in = quillmost::transport::testing;
  using quillmost::issuer_stand_in::Issuer;
  const stand_in::StandInProgram program{
      .name = "quillmost-issuer",
      .word = "issuer",
      .usage = "usage: quillmost-issuer [--port N] [--dir DIR] [--variant "
               "normal|invalid_grant|no_refresh_token|no_id_token|access_denied] [--sub SUB] [--client-id ID] "
               "[--id-token-lifetime SECONDS] [--given-name TEXT] [--family-name TEXT] [--accounts FILE]\n"};
  // The issuer's usual port, so that a build setting can name it.
  constexpr int default_port = 8443;
  stand_in::StandInOptions common{.port = default_port, .dir = {}};
  quillmost::issuer_stand_in::Options options;
  const auto own = [&](const std::string& flag, const std::string& value) {
    return quillmost::issuer_stand_in::read_flag(options, flag, value);
  };
  if (auto exit = stand_in::read_stand_in_command_line(program, argc, argv, common, own)) return *exit;
  Issuer issuer(options);
  issuer.variant_ = options.variant;
  issuer.load_accounts();
  return stand_in::serve_stand_in(program, common, [&](httplib::SSLServer& server, const std::string& base) {
    issuer.set_base(base);
    server.Get("/oauth/authorize", [&](const httplib::Request& q, httplib::Response& r) { issuer.authorize(q, r); });
    server.Post("/oauth/token", [&](const httplib::Request& q, httplib::Response& r) { issuer.token(q, r); });
    server.Post("/stand-in/variant",
                [&](const httplib::Request& q, httplib::Response& r) { issuer.set_variant(q, r); });
    server.Get("/stand-in/requests", [&](const httplib::Request& q, httplib::Response& r) { issuer.requests(q, r); });
  });
}
