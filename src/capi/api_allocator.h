// api_allocator.h: the library's Allocator over the caller's allocation
// callbacks, or over malloc and free when none are given.
#pragma once

#include <cstdint>

#include "capi/ykdec.h"
#include "io/allocator.h"

namespace ykdec::capi {

class ApiAllocator final : public Allocator {
 public:
  /// `callbacks` may be null; a given one is copied.
  explicit ApiAllocator(const yk_allocator* callbacks);

  void* alloc(uint32_t size) override;
  void free(void* block) override;

  /// Sizes beyond 32 bits (the handle never needs one) go through here too.
  void* allocBytes(size_t size);

 private:
  yk_allocator callbacks_;
};

}  // namespace ykdec::capi
