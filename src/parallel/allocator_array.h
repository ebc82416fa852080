// allocator_array.h: objects that live in memory from an Allocator.
//
// AllocatorArray<T> takes room for a number of T at once and constructs them
// one at a time; AllocatorBox<T> holds a single T. Both destroy what they
// constructed, in reverse order, and give the memory back to the allocator it
// came from when reset or destroyed, so an owner needs no hand-called
// destructors. Both are move-only. An allocation that fails is reported as
// RES_NO_MEMORY; whatever T's constructor throws passes through, leaving the
// elements built before it in place.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "io/allocator.h"
#include "io/result_code.h"

namespace ykdec {

template <typename T>
class AllocatorArray {
 public:
  AllocatorArray() = default;
  AllocatorArray(AllocatorArray&& other) noexcept { take(other); }
  AllocatorArray& operator=(AllocatorArray&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  AllocatorArray(const AllocatorArray&) = delete;
  AllocatorArray& operator=(const AllocatorArray&) = delete;
  ~AllocatorArray() { reset(); }

  /// Drops what the array holds, then takes room for `capacity` elements
  /// from `allocator`, none of them constructed yet. RES_NO_MEMORY (the array
  /// empty) when the allocator refuses or the bytes pass 32 bits.
  [[nodiscard]] ResultCode reserve(uint32_t capacity, Allocator& allocator) {
    reset();
    if (capacity == 0) return RES_OK;
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(T);
    void* place = bytes > UINT32_MAX ? nullptr : allocator.alloc(static_cast<uint32_t>(bytes));
    if (place == nullptr) return RES_NO_MEMORY;
    items_ = static_cast<T*>(place);
    capacity_ = capacity;
    allocator_ = &allocator;
    return RES_OK;
  }

  /// Constructs the next element from `args`; size() must be below capacity().
  template <typename... Args>
  T& emplace(Args&&... args) {
    T* item = new (items_ + size_) T(std::forward<Args>(args)...);
    ++size_;
    return *item;
  }

  /// Destroys the elements and frees the room; the array is empty after it.
  void reset() {
    while (size_ > 0) items_[--size_].~T();
    if (allocator_ != nullptr) allocator_->free(items_);
    items_ = nullptr;
    capacity_ = 0;
    allocator_ = nullptr;
  }

  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  T& operator[](uint32_t i) const { return items_[i]; }
  T* begin() const { return items_; }
  T* end() const { return items_ + size_; }

 private:
  void take(AllocatorArray& other) {
    items_ = std::exchange(other.items_, nullptr);
    size_ = std::exchange(other.size_, 0u);
    capacity_ = std::exchange(other.capacity_, 0u);
    allocator_ = std::exchange(other.allocator_, nullptr);
  }

  T* items_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  Allocator* allocator_ = nullptr;
};

/// One T in memory from an Allocator; empty until make() succeeds. Like a
/// pointer, a const box gives access to a mutable T.
template <typename T>
class AllocatorBox {
 public:
  /// Drops what the box holds, then constructs a T from `args` in memory
  /// from `allocator`. RES_NO_MEMORY (the box empty) when it refuses.
  template <typename... Args>
  [[nodiscard]] ResultCode make(Allocator& allocator, Args&&... args) {
    const ResultCode rc = one_.reserve(1, allocator);
    if (rc != RES_OK) return rc;
    one_.emplace(std::forward<Args>(args)...);
    return RES_OK;
  }
  void reset() { one_.reset(); }

  explicit operator bool() const { return one_.size() != 0; }
  T* get() const { return one_.size() != 0 ? one_.begin() : nullptr; }
  T& operator*() const { return *one_.begin(); }
  T* operator->() const { return one_.begin(); }

 private:
  AllocatorArray<T> one_;
};

}  // namespace ykdec
