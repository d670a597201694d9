/*
 * Keeps one Record per node path behind a mutex; at() returns a copy, which the caller can read
 * without the lock.
 */
#include "node_history.h"

#include <algorithm>

namespace iserial {

NodeHistory::Record NodeHistory::at(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const auto it = records_.find(path);
    return it == records_.end() ? Record{} : it->second;
}

void NodeHistory::noteEnd(const std::string& path, bool endedSilent,
                          std::chrono::milliseconds slowestReply) {
    const std::lock_guard lock(mutex_);
    // A path not seen before starts here with a default record.
    Record& record = records_[path];
    record.endedSilent = endedSilent;
    record.slowestReply = std::max(record.slowestReply, slowestReply);
}

}  // namespace iserial
