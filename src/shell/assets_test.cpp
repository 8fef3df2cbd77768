/*
 * Checks path lookup, unpacking, content types, header parsing and script hashes. The fixture
 * compresses four small files at run time and builds a table over them, so its tests go through
 * compress, resolve and decompress together. The remaining tests call the free functions directly
 * and need no table.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

namespace quillmost::shell {
namespace {

// Owns the bytes that the table's entries merely view.
struct Packed {
  std::string path;
  std::string text;
  Bytes brotli;
};

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "<!doctype html><title>start</title>"},
             {"/about.html", "about"},
             {"/docs/index.html", "docs"},
             {"/assets/main-D0FDz9s4.js", std::string(100000, 'x')},
         }) {
      packed_.push_back({path, text, compress(text)});
    }
    // Runs only after packed_ is complete. Growing that vector moves its strings, and a short
    // string keeps its characters inside the object, so views taken earlier would dangle.
    for (const auto& p : packed_) entries_.push_back({p.path, p.brotli, p.text.size()});
    table_ = AssetTable(entries_, {});
  }

  // Resolves and unpacks in one step. The two markers in angle brackets keep a missing entry and a
  // failed unpacking distinguishable from each other and from the files' texts.
  std::string served(std::string_view path) {
    auto found = table_.resolve(path);
    if (!found.asset) return "<none>";
    auto text = decompress(*found.asset);
    return text ? *text : "<damaged>";
  }

  std::vector<Packed> packed_;
  std::vector<Asset> entries_;
  AssetTable table_;
};

TEST_F(AssetsTest, ExactThenHtmlThenIndexThenStartPage) {
  EXPECT_EQ(served("/assets/main-D0FDz9s4.js"), std::string(100000, 'x'));
  EXPECT_EQ(served("/about"), "about");
  EXPECT_EQ(served("/docs"), "docs");
  EXPECT_EQ(served("/docs/"), "docs");
  EXPECT_EQ(served("/nowhere/at/all"), "<!doctype html><title>start</title>");
  // Only the exact path counts as no fallback, even for the start page itself.
  EXPECT_FALSE(table_.resolve("/index.html").fallback);
  EXPECT_TRUE(table_.resolve("/nowhere").fallback);
  // Paths are matched with regard to case, unlike extensions in content_type.
  EXPECT_EQ(table_.exact("/INDEX.html"), nullptr);
}

TEST_F(AssetsTest, MissingFileWithAnExtensionIsNotFound) {
  // "/docs/guide.html" is refused although "/docs" resolves: the dot in the last segment ends the
  // search before the index and start page are tried.
  for (std::string_view path : {"/favicon.ico", "/assets/missing-12345678.png", "/docs/guide.html", "/a.b/c.woff2"}) {
    EXPECT_EQ(table_.resolve(path).asset, nullptr) << path;
  }
  // A dot in a folder's name does not make the last segment a file.
  EXPECT_EQ(served("/a.b/settings"), "<!doctype html><title>start</title>");
}

TEST_F(AssetsTest, DamagedStreamIsAnError) {
  Bytes broken = packed_[3].brotli;
  // Half of a valid stream, while the size given below is the true one, so the failure comes from
  // the cut stream and not from a wrong plain_size.
  broken.resize(broken.size() / 2);
  Asset asset{"/x.js", broken, 100000};
  EXPECT_FALSE(decompress(asset));
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/assets/main-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/f.woff2"), "font/woff2");
  EXPECT_EQ(content_type("/assets/bike.glb"), "model/gltf-binary");
  EXPECT_EQ(content_type("/flags/de.svg"), "image/svg+xml");
  // This name has no extension and is matched whole.
  EXPECT_EQ(content_type("/flags/LICENSE"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type("/strange.bin"), "application/octet-stream");
}

TEST(Assets, AcceptEncodingTakesBrotli) {
  struct Case {
    const char* header;
    bool brotli;
  };
  // The refused weights each break a different rule: "2" has a wrong first digit, "1.5" exceeds
  // one, "0.0001" has four decimals. ",,;," yields only empty names, which match neither "br" nor
  // "*".
  const Case cases[] = {
      {"gzip, deflate, br, zstd", true},  // what Chromium sends
      {"br", true},
      {"BR;q=0.5", true},
      {" gzip ,br ; q=1.000", true},
      {"*", true},
      {"gzip;q=1, *;q=0.1", true},
      {"br;level=4", true},       // a parameter that is not a weight
      {"*;q=0, br", true},        // br named is br's own weight
      {"", false},
      {"gzip, deflate", false},
      {"identity", false},
      {"br;q=0", false},
      {"br;q=0.000", false},
      {"br;q=0, *", false},       // a refused br is not taken back by *
      {"*;q=0", false},
      {"brotli, xbr, br-x", false},
      {"br;q=2", false},          // weights that do not read refuse
      {"br;q=1.5", false},
      {"br;q=0.0001", false},
      {"br;q=", false},
      {"br;q=abc", false},
      {",,;,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.brotli) << '"' << c.header << '"';
}

TEST(Assets, ScriptHashIsBase64OfSha256) {
  // SHA-256 of the empty string.
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace quillmost::shell
