// Product table and the install check through .desktop files in test XDG folders.
#include "src/installs/products.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with a user data folder and one system data folder.
class InstallCheckTest : public ::testing::Test {
 protected:
  // mkdtemp makes a unique folder. HOME, XDG_DATA_HOME and XDG_DATA_DIRS then point into it, so
  // the install check sees only the folders the test fills.
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-products-XXXXXX";
    root_ = mkdtemp(tmpl);
    user_ = root_ / "home/.local/share";
    system_ = root_ / "system";
    fs::create_directories(user_ / "applications");
    fs::create_directories(system_ / "applications");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", user_.c_str(), 1);
    setenv("XDG_DATA_DIRS", system_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a minimal desktop entry named <app_id>.desktop into the applications folder of
  // data_dir.
  static void place(const fs::path& data_dir, const std::string& app_id) {
    std::ofstream(data_dir / "applications" / (app_id + ".desktop")) << "[Desktop Entry]\nType=Application\n";
  }
  static std::string prefix() { return std::string(build::kReverseDnsPrefix); }

  fs::path root_, user_, system_;
};

// The table must list four products in this order; each bundle id is the reverse-DNS prefix plus
// the id, and each scheme is "corvane-" plus the id.
TEST(ProductTableTest, FourProductsInOrderWithPrefixedBundleIdsAndSchemes) {
  const char* ids[] = {"brisel", "drume", "sorrin", "kessary"};
  const char* names[] = {"Brisel", "Drume", "Sorrin", "Kessary"};
  ASSERT_EQ(PRODUCT_TABLE.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(PRODUCT_TABLE[i].id, ids[i]);
    EXPECT_EQ(PRODUCT_TABLE[i].display_name, names[i]);
    EXPECT_EQ(PRODUCT_TABLE[i].bundle_id, std::string(build::kReverseDnsPrefix) + ids[i]);
    EXPECT_EQ(PRODUCT_TABLE[i].scheme, std::string("corvane-") + ids[i]);
  }
}

// A desktop file in either the user or the system folder means installed, and ids outside the
// product table are looked up just the same.
TEST_F(InstallCheckTest, AnswersFromDesktopFilesInUserAndSystemFolders) {
  place(user_, prefix() + "brisel");
  place(system_, prefix() + "kessary");
  place(user_, prefix() + "vantre");  // not in the table, queried all the same
  // A folder with the desktop file's name does not count, so sorrin stays not installed.
  fs::create_directories(user_ / "applications" / (prefix() + "sorrin.desktop"));  // a folder is no application
  const std::pair<std::string, InstallState> cases[] = {
      {prefix() + "brisel", InstallState::Installed},     {prefix() + "kessary", InstallState::Installed},
      {prefix() + "vantre", InstallState::Installed},     {prefix() + "drume", InstallState::NotInstalled},
      {prefix() + "sorrin", InstallState::NotInstalled},  {prefix(), InstallState::NotInstalled},
      // A name too long for the file system: the folders cannot answer.
      {prefix() + std::string(300, 'a'), InstallState::Unknown},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(install_state(id), want) << id;
}

// Flatpak exports under HOME's .local/share are searched even when XDG_DATA_HOME points somewhere
// else.
TEST_F(InstallCheckTest, FlatpakExportsOfTheUserAreSearched) {
  fs::create_directories(root_ / "home/.local/share/flatpak/exports/share/applications");
  place(root_ / "home/.local/share/flatpak/exports/share", prefix() + "drume");
  setenv("XDG_DATA_HOME", (root_ / "elsewhere").c_str(), 1);
  EXPECT_EQ(install_state(prefix() + "drume"), InstallState::Installed);
}

// Ids that do not start with the exact prefix, or that contain spaces, quotes, backslashes,
// underscores, newlines or slashes, answer Unknown.
TEST_F(InstallCheckTest, IdentifiersOutsidePrefixOrAlphabetAreRefusedWithoutALookup) {
  std::string upper = prefix();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string refused[] = {
      prefix().substr(0, prefix().size() - 1),  // shorter than the prefix
      upper + "brisel",                          // prefix differs in letter case only
      "org.example.brisel",
      prefix() + "bri sel",
      prefix() + "bri\"sel",
      prefix() + "bri\\sel",
      prefix() + "bri_sel",
      prefix() + "brisel\n",
      prefix() + "x/../../applications/" + prefix() + "brisel",
  };
  // Each of them exists as a file, so a lookup would have found it.
  for (const auto& id : refused) {
    // Ids with a slash cannot be a single file name, so no file is placed for them.
    if (id.find('/') == std::string::npos) place(user_, id);
  }
  // The traversal id would reach this file if it were followed as a path.
  place(user_, prefix() + "brisel");
  for (const auto& id : refused) EXPECT_EQ(install_state(id), InstallState::Unknown) << id;
}

// is_installed turns the three states into "installed", "not-installed" and "unknown". The rate
// count is per command and shared across ids: three calls plus seven in the loop (i from 3 to 9)
// make ten, and the eleventh is refused.
TEST_F(InstallCheckTest, IsInstalledAnswersTheStateTextsAndIsRateChecked) {
  place(system_, prefix() + "sorrin");
  RateLimitState rate;
  testing::FakeApp app;  // no tray item
  EXPECT_EQ(is_installed(app, rate, prefix() + "sorrin").value(), "installed");
  EXPECT_EQ(is_installed(app, rate, prefix() + "drume").value(), "not-installed");
  EXPECT_EQ(is_installed(app, rate, "brisel").value(), "unknown");
  for (int i = 3; i < 10; ++i) ASSERT_TRUE(is_installed(app, rate, prefix() + "sorrin"));
  auto eleventh = is_installed(app, rate, prefix() + "sorrin");
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error(), "rate-limited: max 10 calls/sec for `is_installed`");
}

}  // namespace
}  // namespace corvane
