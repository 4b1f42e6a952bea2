// The embedding tool itself: what it emits for a missing, an empty and a
// nested folder must compile, and its summary counts deduplicated streams.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& cmd) {
  Outcome r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

class EmbedTool : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/embed-tool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((dir / "out" / rel).parent_path());
    std::ofstream(dir / "out" / rel, std::ios::binary) << text;
  }
  // Runs the tool on dir/out and syntax-checks what it wrote.
  std::string generate_and_check() {
    const fs::path cpp = dir / "gen" / "assets.cpp";
    Outcome gen = run("node " + q(fs::path(CORVANE_SOURCE_DIR) / "tools/embed-assets.mjs") + " " + q(dir / "out") +
                  " " + q(cpp));
    EXPECT_EQ(gen.status, 0) << gen.out;
    EXPECT_TRUE(fs::exists(cpp));
    Outcome cc = run(std::string(CORVANE_CXX) + " -std=c++23 -fsyntax-only -I" +
                 q(fs::path(CORVANE_SOURCE_DIR) / "apps/launcher/core") + " " + q(cpp));
    EXPECT_EQ(cc.status, 0) << cc.out;
    return gen.out;
  }
};

TEST_F(EmbedTool, MissingFolderGivesAnEmptyStore) {
  EXPECT_NE(generate_and_check().find("0 files, 0 streams"), std::string::npos);
}

TEST_F(EmbedTool, EmptyFolderGivesAnEmptyStore) {
  fs::create_directories(dir / "out");
  EXPECT_NE(generate_and_check().find("0 files, 0 streams"), std::string::npos);
}

TEST_F(EmbedTool, NestedFilesWithDuplicatesAndAnEmptyFile) {
  write("index.html", "<script>1</script>");
  write("a/b/c.js", "x");
  write("a/copy.js", "x");
  write("empty.txt", "");
  write("weird \"name\"?.txt", "q");
  std::string out = generate_and_check();
  EXPECT_NE(out.find("5 files, 4 streams"), std::string::npos) << out;
}

TEST_F(EmbedTool, UsageError) {
  Outcome r = run("node " + q(fs::path(CORVANE_SOURCE_DIR) / "tools/embed-assets.mjs"));
  EXPECT_NE(r.status, 0);
}

}  // namespace
