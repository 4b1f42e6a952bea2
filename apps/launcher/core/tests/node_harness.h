// Runs page scripts in node for the tests: a harness module and its input,
// written to a temporary folder; node is given their two paths.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace corvane::testing {

struct NodeRun {
  bool ok = false;     // node ended with status 0
  std::string output;  // what it printed, standard error included
};

inline NodeRun run_node_harness(std::string_view harness, std::string_view input) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/corvane-node-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "input.json") << input;
  std::ofstream(dir / "harness.mjs") << harness;
  const std::string cmd = "node '" + (dir / "harness.mjs").string() + "' '" + (dir / "input.json").string() + "' 2>&1";
  NodeRun run;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
    const int status = pclose(p);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  fs::remove_all(dir);
  return run;
}

}  // namespace corvane::testing
