#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace iserial {

// Why an exchange with a printer failed, from the node up to the session.
// Each front end decides how to show it.
enum class DeviceError {
    // The node or the device is not there (any more): unplugged, or never was.
    kGone,
    // Another program holds the printer (usblp admits one opener; a claimed
    // interface).
    kBusy,
    // The node exists but this user may not open it.
    kAccessDenied,
    // The printer did not answer within the transfer time limit.
    kTimeout,
    // Any other failure of a transfer.
    kIo,
    // The printer answered, but not in a form its question allows: an
    // answer that says nothing for sure is no answer.
    kBadReply,
    // The reply ran on past the most a reply may hold (the 32 bytes of its
    // body, terminator included): a serial number of 32 characters or more.
    // Its end stays on the line, where it would be read as the start of the
    // next reply.
    kReplyTooLong,
    // The answers to one round of questions came from more than one printer
    // (the serial number asked last is not the one asked first), or do not
    // belong together: none of them counts.
    kNotOnePrinter,
};

// A few words for people: "gone", "busy", "permission denied", ...
std::string_view describe(DeviceError error);

// A value, or why there is none. Small on purpose: std::expected needs a
// newer compiler than every toolchain this project builds with.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(DeviceError error) : state_(std::in_place_index<1>, error) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    DeviceError error() const { return std::get<1>(state_); }

private:
    std::variant<T, DeviceError> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(DeviceError error) : error_(error) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    DeviceError error() const { return *error_; }

private:
    std::optional<DeviceError> error_;
};

}  // namespace iserial
