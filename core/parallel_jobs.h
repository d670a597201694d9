#pragma once

#include <cstddef>
#include <functional>

namespace iserial {

// Runs job(0) ... job(count - 1), each on a thread of its own, and returns
// once all have ended. A job the system has no thread for runs on the
// calling thread instead: a run over very many printers gets slower, never
// shorter.
void runInParallel(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace iserial
