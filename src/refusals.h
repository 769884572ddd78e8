/* SPDX-License-Identifier: MIT */
// The system log's record of the methods refused in one call of the entry.
// A client decides how many request elements are refused (a 1 MiB batch
// holds tens of thousands), so only the first refusal at each access level
// is logged, and how many more there were is said once, when the call ends.
#ifndef QVCGI_SRC_REFUSALS_H
#define QVCGI_SRC_REFUSALS_H

#include <stddef.h>
#include <stdint.h>

namespace qvcgi {

class RefusalLog {
 public:
  RefusalLog() = default;
  RefusalLog(const RefusalLog &) = delete;
  RefusalLog &operator=(const RefusalLog &) = delete;
  // Says how many refusals were left out; every way out of the call passes
  // here.
  ~RefusalLog();

  // A method that needs `level` was refused.
  void refused(uint32_t level);

 private:
  // More distinct levels than a method table has use for (five are named);
  // a refusal at a level beyond these is counted, not logged.
  static constexpr size_t kLevels = 8;
  uint32_t logged_[kLevels] = {};
  size_t logged_count_ = 0;
  unsigned left_out_ = 0;
};

}  // namespace qvcgi

#endif  // QVCGI_SRC_REFUSALS_H
