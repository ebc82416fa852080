// The stored-name rules: a name that a reader could put outside its destination, or two
// spellings of one path, never passes, and ill-formed UTF-8 of every kind is caught.
#include "inputs/stored_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ykdec::inputs::isValidUtf8;
using ykdec::inputs::storedNameProblem;

TEST(StoredName, OnlyPlainRelativeUtf8NamesPass) {
  struct Case {
    std::string name;
    bool passes;
  };
  const Case cases[] = {
      {"a", true},          {"dir/file.txt", true}, {"..a/b..", true},   {".hidden", true},
      {"caf\xC3\xA9", true}, {"", false},            {"/a", false},       {"a/", false},
      {"a//b", false},      {"./a", false},         {"a/./b", false},    {"..", false},
      {"a/..", false},      {"../a", false},        {"\xFF", false},     {"a/\xC3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storedNameProblem(c.name) == nullptr, c.passes) << c.name;
  }
}

TEST(StoredName, Utf8IsShortestFormWithoutSurrogatesUpToU10FFFF) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x9F\xBF", false},      // overlong 3-byte
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF0\x8F\xBF\xBF", false},  // overlong 4-byte
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // a lone continuation
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

}  // namespace
