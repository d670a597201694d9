/*
 * Starts one thread per job index; leaving the function waits for them, as a std::jthread joins
 * when destroyed.
 */
#include "parallel_jobs.h"

#include <system_error>
#include <thread>
#include <vector>

namespace iserial {

void runInParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 1) {
        job(0);
        return;
    }
    std::vector<std::jthread> workers;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            workers.emplace_back(job, i);
        } catch (const std::system_error&) {
            // No thread was started for `i`, so its job runs here.
            job(i);
        }
    }
}

}  // namespace iserial
