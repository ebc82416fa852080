// finder_table.h: the large, zero-filled tables of the match finders.
//
// A finder's rows or tree take 4 to 8 bytes per window position (megabytes
// to hundreds of megabytes) and every lookup lands at a random place in
// them, so with ordinary pages most lookups also miss the TLB. On Linux
// tables of 2 MiB and more are aligned to 2 MiB and asked for transparent
// huge pages before they are first touched; where the kernel declines,
// they have ordinary pages and work the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ykdec::tools {

class FinderTable {
 public:
  FinderTable() = default;
  /// `count` entries of 0; throws std::bad_alloc when memory runs out, as a
  /// std::vector would.
  explicit FinderTable(size_t count);
  ~FinderTable();
  FinderTable(FinderTable&& other) noexcept;
  FinderTable& operator=(FinderTable&& other) noexcept;
  FinderTable(const FinderTable&) = delete;
  FinderTable& operator=(const FinderTable&) = delete;

  uint32_t* data() { return data_; }
  uint32_t& operator[](size_t index) { return data_[index]; }
  const uint32_t& operator[](size_t index) const { return data_[index]; }
  size_t size() const { return count_; }

 private:
  uint32_t* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace ykdec::tools
