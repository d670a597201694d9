/*
 * A move-only owner for Win32 handles: the release function is a template argument, so fonts and
 * icons become separate types. Ownership passes on by move and ends in reset() or the destructor,
 * while get() only lends the handle.
 */
#pragma once

#include <windows.h>

#include <utility>

namespace iserial {

// Owns one GDI object or icon and frees it with the call its kind needs.
template <typename Handle, BOOL(WINAPI* Free)(Handle)>
class GdiHandle {
public:
    GdiHandle() = default;
    explicit GdiHandle(Handle handle) : handle_(handle) {}
    GdiHandle(GdiHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    GdiHandle& operator=(GdiHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    GdiHandle(const GdiHandle&) = delete;
    GdiHandle& operator=(const GdiHandle&) = delete;
    ~GdiHandle() { reset(); }

    Handle get() const { return handle_; }
    void reset(Handle handle = nullptr) {
        // The old handle is freed first, so the new one must not be the one already held.
        if (handle_ != nullptr) Free(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = nullptr;
};

// Gives DeleteObject, which takes an HGDIOBJ, the exact HFONT signature the template asks for.
inline BOOL WINAPI deleteFont(HFONT font) { return DeleteObject(font); }

using FontHandle = GdiHandle<HFONT, deleteFont>;
using IconHandle = GdiHandle<HICON, DestroyIcon>;

}  // namespace iserial
