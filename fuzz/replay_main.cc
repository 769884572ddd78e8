// SPDX-License-Identifier: MIT
// Runs the fuzz target without libFuzzer over files and directories of
// inputs: the seed corpus as a plain test, or one finding replayed.
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Replays stored inputs through the fuzz entry points in a single process. Each argument is
// expanded to a list of files, and each file is read whole and passed on as one input, with its
// name kept in a global for the abort handler. Initialization has to come first, since it installs
// the counting JSON allocators.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const char *current = "";

// A finding aborts: name the input that made it.
void name_the_input(int sig) {
  // Uses write because stdio is not async-signal-safe.
  const char text[] = "input: ";
  if (write(2, text, sizeof text - 1) < 0 || write(2, current, strlen(current)) < 0 ||
      write(2, "\n", 1) < 0) {
  }
  // With the default action restored, the second raise ends the process by the signal instead of
  // re-entering this handler.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Directories are read one level deep, skipping dot names; a path that stat rejects gives an empty
// list.
std::vector<std::string> inputs(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> files;
  if (DIR *dir = opendir(path.c_str())) {
    while (const dirent *e = readdir(dir))
      if (e->d_name[0] != '.') files.push_back(path + "/" + e->d_name);
    closedir(dir);
  }
  // readdir promises no order, so sorting keeps runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char **argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  signal(SIGABRT, name_the_input);
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> files = inputs(argv[i]);
    if (files.empty()) {
      fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
      return 1;
    }
    for (const std::string &file : files) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      std::string data = bytes.str();
      current = file.c_str();
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
      ++runs;
    }
  }
  fprintf(stderr, "%zu inputs, no finding\n", runs);
  // Without arguments nothing runs, and that counts as failure.
  return runs ? 0 : 1;
}
