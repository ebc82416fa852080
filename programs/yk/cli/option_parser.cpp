// option_parser.cpp: the command-line parser every yk command shares.
#include "yk/cli/option_parser.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "yk/cli/messages.h"

namespace ykdec::tools::yk {
namespace {

// Names are compared whole, so abbreviations are not accepted. The pointer returned leads into the
// caller's specs.
const OptionSpec* findLong(std::span<const OptionSpec> specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (spec.longName != nullptr && name == spec.longName) return &spec;
  }
  return nullptr;
}

// "--name" or "-x" as messages show them. Built by append: GCC 12 warns falsely
// (-Wrestrict) about "--" + std::string in optimised builds.
std::string dashed(std::string_view dashes, std::string_view name) {
  std::string shown(dashes);
  shown.append(name);
  return shown;
}

const OptionSpec* findShort(std::span<const OptionSpec> specs, char name) {
  for (const OptionSpec& spec : specs) {
    // An option without a short form has 0 here; the first test keeps it from matching a zero byte
    // in a word.
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  }
  return nullptr;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args,
                                   std::span<const OptionSpec> specs) {
  ParsedCommandLine parsed;
  // The words read so far stay in the result, so callers must look at error before they use them.
  auto fail = [&parsed](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // An empty word and a lone "-" are both shorter than 2 and so count as operands, as does
    // everything after "--".
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      parsed.words.push_back({CommandWord::OPERAND, std::string(word)});
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word[1] == '-') {
      const size_t equals = word.find('=');
      // Without "=", npos as the count takes the rest of the word. The first "=" splits, so
      // "--name=a=b" gives the name "name" and the value "a=b".
      const std::string_view name = word.substr(2, equals == std::string_view::npos ? equals : equals - 2);
      const OptionSpec* spec = findLong(specs, name);
      if (spec == nullptr) return fail(fillText(text::UNKNOWN_OPTION, {dashed("--", name)}));
      if (equals != std::string_view::npos) {
        if (!spec->takesValue)
          return fail(fillText(text::OPTION_TAKES_NO_VALUE, {dashed("--", name)}));
        parsed.words.push_back({spec->id, std::string(word.substr(equals + 1))});
      } else if (spec->takesValue) {
        if (i + 1 >= args.size())
          return fail(fillText(text::OPTION_NEEDS_VALUE, {dashed("--", name)}));
        // The next word is taken as the value whatever it looks like, even "--" or another option.
        parsed.words.push_back({spec->id, args[++i]});
      } else {
        parsed.words.push_back({spec->id, {}});
      }
      continue;
    }
    for (size_t k = 1; k < word.size(); ++k) {
      const OptionSpec* spec = findShort(specs, word[k]);
      if (spec == nullptr)
        return fail(fillText(text::UNKNOWN_OPTION, {dashed("-", word.substr(k, 1))}));
      if (!spec->takesValue) {
        parsed.words.push_back({spec->id, {}});
        continue;
      }
      if (k + 1 < word.size()) {
        parsed.words.push_back({spec->id, std::string(word.substr(k + 1))});
      } else if (i + 1 < args.size()) {
        parsed.words.push_back({spec->id, args[++i]});
      } else {
        return fail(fillText(text::OPTION_NEEDS_VALUE, {dashed("-", word.substr(k, 1))}));
      }
      // The value has used up the rest of the word. Going on would read its letters as options: in
      // "-qT4", q is a flag, T takes "4" and scanning ends.
      break;
    }
  }
  return parsed;
}

bool parseSizeArgument(const std::string& text, uint64_t& size) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no leading blank or plus sign, a minus sign fails for an unsigned type, and
  // a number too large for 64 bits is reported as an error.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || value == 0) return false;
  unsigned shift = 0;
  if (stop != end) {
    if (stop + 1 != end) return false;
    switch (*stop) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: return false;
    }
  }
  // The limit is shifted down instead of the value up, so the test cannot overflow: for G it is 4,
  // which admits "4G" and rejects "5G". size is written only after this test, so a failure leaves
  // it unchanged.
  if (value > (uint64_t{1} << 32) >> shift) return false;
  size = value << shift;
  return true;
}

}  // namespace ykdec::tools::yk
