/*
 * Checks that BundleAssets serves files from under the bundle's web folder with the right content
 * types, and refuses bad URLs and any path that leaves that folder. It also checks the extension
 * lookup order in mime_type_for_extension.
 */
#include "app/bundle_assets.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// Builds a fresh resource tree per test in a temporary folder that is named after the process id.
class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vesk-assets-" + std::to_string(::getpid()));
    // Clears anything left over from an earlier run that had the same process id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "res/web/js/sub");
    write("res/web/index.html", "<html>");
    write("res/web/js/sub/a.js", "let a;");
    write("res/web/logo.PNG", "png");
    write("res/web/pic.png", "png");
    // Sits under res but outside res/web, so the traversal cases can check that it is never
    // reached.
    write("res/secret.txt", "secret");
    // A sibling whose name starts with "web", which catches a root check that only compares
    // prefixes.
    write("res/web-other/x.html", "x");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& body) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << body;
  }
  BundleAssets assets() const {
    // The desktop lookup knows only the lowercase "png", so other types must come from the
    // built-in table or fall back to octet-stream.
    return BundleAssets(root_ / "res", [](std::string_view ext) -> std::optional<std::string> {
      if (ext == "png") return "image/png";
      return std::nullopt;
    });
  }
  fs::path root_;
};

// Fragments and queries are ignored, an empty path serves index.html, and %61 is decoded to "a".
// "PNG" is passed to the lookup as written, which does not match "png", so it falls back to
// octet-stream.
TEST_F(Assets, ServesFilesWithTheirTypes) {
  struct Case {
    const char* url;
    const char* body;
    const char* type;
  } cases[] = {
      {"vesk://app/", "<html>", "text/html"},
      {"vesk://app", "<html>", "text/html"},
      {"vesk://app/#/settings/general", "<html>", "text/html"},
      {"vesk://app/?q=1", "<html>", "text/html"},
      {"vesk://app/js/sub/a.js", "let a;", "text/javascript"},
      {"vesk://app/js/sub/%61.js", "let a;", "text/javascript"},
      {"vesk://app/pic.png", "png", "image/png"},
      {"vesk://app/logo.PNG", "png", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto result = assets().load(c.url);
    ASSERT_TRUE(std::holds_alternative<Asset>(result)) << c.url;
    EXPECT_EQ(std::get<Asset>(result).bytes, c.body) << c.url;
    EXPECT_EQ(std::get<Asset>(result).mime_type, c.type) << c.url;
  }
}

// Only the exact lowercase scheme and host pass as a URL. Dot segments, encoded or not, a double
// slash, a folder and an encoded NUL all fail as a missing file rather than as a bad URL.
TEST_F(Assets, RefusesWhatIsNotAFileInsideTheRoot) {
  struct Case {
    const char* url;
    AssetError error;
  } cases[] = {
      {"vesk://other/index.html", AssetError::BadUrl},
      {"vesk://APP/index.html", AssetError::BadUrl},
      {"https://app/index.html", AssetError::BadUrl},
      {"not a url", AssetError::BadUrl},
      {"vesk://app/../secret.txt", AssetError::FileDoesNotExist},
      {"vesk://app/js/../../secret.txt", AssetError::FileDoesNotExist},
      {"vesk://app/%2e%2e/secret.txt", AssetError::FileDoesNotExist},
      {"vesk://app/..%2fsecret.txt", AssetError::FileDoesNotExist},
      {"vesk://app/../web-other/x.html", AssetError::FileDoesNotExist},
      {"vesk://app//etc/passwd", AssetError::FileDoesNotExist},
      {"vesk://app/missing.html", AssetError::FileDoesNotExist},
      {"vesk://app/js/", AssetError::FileDoesNotExist},
      {"vesk://app/a%00.html", AssetError::FileDoesNotExist},
  };
  for (const auto& c : cases) {
    auto result = assets().load(c.url);
    ASSERT_TRUE(std::holds_alternative<AssetError>(result)) << c.url;
    EXPECT_EQ(std::get<AssetError>(result), c.error) << c.url;
  }
  // With an empty root, even the app's own root URL counts as a bad URL.
  BundleAssets no_bundle({}, {});
  EXPECT_EQ(std::get<AssetError>(no_bundle.load("vesk://app/")), AssetError::BadUrl);
}

// The built-in table is tried first and is case-sensitive, so "JS" misses it. The desktop lookup
// comes next and octet-stream comes last.
TEST(MimeTable, ExactExtensionsThenTheDesktopThenOctetStream) {
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(mime_type_for_extension("svg", none), "image/svg+xml");
  EXPECT_EQ(mime_type_for_extension("json", none), "application/json");
  EXPECT_EQ(mime_type_for_extension("css", none), "text/css");
  EXPECT_EQ(mime_type_for_extension("JS", none), "application/octet-stream");
  EXPECT_EQ(mime_type_for_extension("woff2", [](std::string_view) { return std::optional<std::string>("font/woff2"); }),
            "font/woff2");
}

}  // namespace
}  // namespace vesk::app
