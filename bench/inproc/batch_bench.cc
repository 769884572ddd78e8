// SPDX-License-Identifier: MIT
// In-process batch scaling: the example application on the library, the
// hand-written endpoint, a raw Jansson parse + serialize of the same text, and
// the user and group lookups alone, for batches of N request objects.
//
//   batch_bench DIR [benchmark flags]
//
// DIR holds body-N.json for every N registered below. The endpoints read the
// body from standard input (the file, rewound per iteration) and write to
// /dev/null; the report goes to standard error and --benchmark_out.
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include <benchmark/benchmark.h>
#include <jansson.h>

extern "C" int device_api_main(void);
extern "C" int handwritten_endpoint(void);

namespace {

std::string body_dir;

// Points standard input at body-N.json and CONTENT_LENGTH at its size.
std::string use_body(benchmark::State &state) {
  std::string path = body_dir + "/body-" + std::to_string(state.range(0)) + ".json";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !freopen(path.c_str(), "r", stdin)) {
    state.SkipWithError("no body file");
    return std::string();
  }
  setenv("CONTENT_LENGTH", std::to_string(st.st_size).c_str(), 1);
  return path;
}

void per_element(benchmark::State &state) {
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_endpoint(benchmark::State &state, int (*endpoint)(void)) {
  if (use_body(state).empty()) return;
  for (auto _ : state) {
    fseek(stdin, 0, SEEK_SET);
    if (endpoint() != 0) {
      state.SkipWithError("endpoint failed");
      break;
    }
  }
  per_element(state);
}

void Library(benchmark::State &state) {
  run_endpoint(state, device_api_main);
}

void Handwritten(benchmark::State &state) {
  run_endpoint(state, handwritten_endpoint);
}

void RawJansson(benchmark::State &state) {
  std::string path = use_body(state);
  if (path.empty()) return;
  json_error_t error;
  json_t *whole = json_load_file(path.c_str(), 0, &error);
  char *text = json_dumps(whole, JSON_COMPACT);  // the same text, in memory
  json_decref(whole);
  for (auto _ : state) {
    json_t *parsed = json_loads(text, 0, &error);
    char *out = json_dumps(parsed, JSON_PRESERVE_ORDER);
    benchmark::DoNotOptimize(out);
    free(out);
    json_decref(parsed);
  }
  free(text);
  per_element(state);
}

// What the access check of one call costs, spread over its request objects:
// the passwd entry of the effective user and the three groups, looked up once
// per call as the library and (b) do.
void Lookups(benchmark::State &state) {
  static const char *const groups[] = {"admin", "operator", "viewer"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(getpwuid(geteuid()));
    for (const char *g : groups) benchmark::DoNotOptimize(getgrnam(g));
  }
  per_element(state);
}

void sizes(benchmark::internal::Benchmark *b) {
  b->Arg(1)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(RawJansson)->Apply(sizes);
BENCHMARK(Handwritten)->Apply(sizes);
BENCHMARK(Library)->Apply(sizes);
BENCHMARK(Lookups)->Apply(sizes);

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR [benchmark flags]\n", argv[0]);
    return 2;
  }
  body_dir = argv[1];
  argv[1] = argv[0];
  --argc;
  ++argv;
  setenv("REQUEST_METHOD", "POST", 1);
  // Keep freed memory in the process: otherwise every iteration of a large
  // batch pays fresh page faults, whose cost varies far more on a busy
  // virtual machine than the work measured here.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  // The endpoints own standard output; the table goes to standard error.
  if (!freopen("/dev/null", "w", stdout)) return 1;
  benchmark::ConsoleReporter display;
  display.SetOutputStream(&std::cerr);
  display.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&display);
  benchmark::Shutdown();
  return 0;
}
