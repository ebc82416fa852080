// finder_table.cpp: zero-filled tables on huge pages where the kernel has them.
#include "encoder/finder_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ykdec::tools {

namespace {

// Backs each FinderTable with one heap block, from aligned_alloc or calloc depending on its size;
// std::free releases either kind, so the destructor and move assignment need not know which it
// was.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

uint32_t* allocateZeroed(size_t count) {
  if (count == 0) return nullptr;
  // The division keeps the byte count from wrapping, and the HUGE_PAGE margin does the same for
  // the rounding up below.
  if (count > SIZE_MAX / sizeof(uint32_t) - HUGE_PAGE) throw std::bad_alloc();
  const size_t bytes = count * sizeof(uint32_t);
  void* block = nullptr;
  if (bytes >= HUGE_PAGE) {
    // aligned_alloc is given a whole multiple of the alignment: 3 MiB of entries requests 4 MiB.
    block = std::aligned_alloc(HUGE_PAGE, (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Before the first touch, so that the zero fill faults in huge pages.
    if (block != nullptr) madvise(block, bytes, MADV_HUGEPAGE);
#endif
    if (block != nullptr) std::memset(block, 0, bytes);
  } else {
    block = std::calloc(count, sizeof(uint32_t));
  }
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<uint32_t*>(block);
}

}  // namespace

FinderTable::FinderTable(size_t count) : data_(allocateZeroed(count)), count_(count) {}

FinderTable::~FinderTable() { std::free(data_); }

// The source is left null with count 0, so its destructor frees nothing.
FinderTable::FinderTable(FinderTable&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}

FinderTable& FinderTable::operator=(FinderTable&& other) noexcept {
  // Without this test a self-move would free the block and then keep pointing at it.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

}  // namespace ykdec::tools
