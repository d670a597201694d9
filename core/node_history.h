#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace iserial {

// What the conversations of one session or one service have shown of each
// printer node: whether the latest one left the line silent, and how slow a
// printer there has been. The next conversation on the node starts from it.
//
// Safe to use from several threads.
class NodeHistory {
public:
    struct Record {
        // The latest conversation on the node asked its last question with
        // nothing after it, every answer came in time, and it wrote nothing:
        // no reply of it is still on its way.
        bool endedSilent = false;
        // The slowest reply seen at the node.
        std::chrono::milliseconds slowestReply{0};
    };

    // What is known of `path`; nothing for a node never spoken to.
    Record at(const std::string& path) const;
    // How the latest conversation on `path` ended; the slowest reply is
    // kept when this one saw a faster one.
    void noteEnd(const std::string& path, bool endedSilent, std::chrono::milliseconds slowestReply);

private:
    mutable std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace iserial
