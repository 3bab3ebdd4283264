#pragma once
// Owners of what GLib hands over, for the platform layer: a reference to a GObject, a GError
// that a call may set, and memory, lists and byte buffers to free. Each releases what it holds
// exactly once, on every path out of the scope that made it.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace vantoria_desktop::platform::glib {

// One reference to a GObject (or a type derived from it).
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    explicit GObjectPtr(T* adopted) : object_(adopted) {}
    // Adds a reference of its own to an object the caller only borrows.
    static GObjectPtr ref(T* borrowed) {
        return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For a call that hands a new reference out through a T** parameter.
    T** out() {
        reset();
        return &object_;
    }
    void reset(T* adopted = nullptr) {
        if (object_) g_object_unref(object_);
        object_ = adopted;
    }

  private:
    T* object_ = nullptr;
};

// The GError of a call that reports failures through a GError** parameter.
class GErrorPtr {
  public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { reset(); }

    GError** out() {
        reset();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    // The error's message, or `fallback` when no error (or no message) was set.
    std::string message(const char* fallback) const {
        return error_ && error_->message ? error_->message : fallback;
    }
    void reset() {
        if (error_) g_error_free(error_);
        error_ = nullptr;
    }

  private:
    GError* error_ = nullptr;
};

namespace detail {
struct Free {
    void operator()(void* memory) const { g_free(memory); }
};
struct ListFree {
    void operator()(GList* list) const { g_list_free(list); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
}  // namespace detail

// Memory from g_malloc (strings, buffers): g_free.
template <class T = char>
using GMemoryPtr = std::unique_ptr<T, detail::Free>;
// A list whose elements the list does not own: g_list_free.
using GListPtr = std::unique_ptr<GList, detail::ListFree>;
using GBytesPtr = std::unique_ptr<GBytes, detail::BytesUnref>;

}  // namespace vantoria_desktop::platform::glib
