#include "messages.h"

#include <cstdint>

#include "platform.h"
#include "text.h"

namespace ebooklist {

std::string msg(const char* english, std::initializer_list<Value> values) {
  return fill(translate(english), values);
}

std::string fill(std::string_view pattern, std::initializer_list<Value> values) {
  std::string out;
  while (!pattern.empty()) {
    const size_t open = pattern.find('{');
    out += pattern.substr(0, open);
    if (open == std::string_view::npos) break;
    pattern.remove_prefix(open);
    const size_t close = pattern.find('}');
    const Value* found = nullptr;
    if (close != std::string_view::npos) {
      for (const Value& value : values) {
        if (pattern.substr(1, close - 1) == value.first) found = &value;
      }
    }
    if (found == nullptr) {
      out += '{';
      pattern.remove_prefix(1);
      continue;
    }
    out += found->second;
    pattern.remove_prefix(close + 1);
  }
  return out;
}

bool chinesename(std::string_view name) {
  return name.size() >= 2 && asciilower(name.substr(0, 2)) == "zh" &&
         (name.size() == 2 || name[2] == '_' || name[2] == '-' || name[2] == '.' || name[2] == '@');
}

bool chineseenvironment(const char* language, const char* lcall, const char* lcmessages,
                        const char* lang) {
  std::string_view locale;
  for (const char* value : {lcall, lcmessages, lang}) {
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX") return false;
  if (language != nullptr && *language != '\0') {
    // The first Chinese or English entry decides.
    std::optional<bool> chinese;
    foreachentry(language, ":", [&](std::string_view entry) {
      if (chinese) return;
      if (chinesename(entry)) {
        chinese = true;
      } else if (entry.size() >= 2 && asciilower(entry.substr(0, 2)) == "en" &&
                 (entry.size() == 2 || entry[2] == '_' || entry[2] == '.' || entry[2] == '@')) {
        chinese = false;
      }
    });
    return chinese.value_or(false);
  }
  return chinesename(locale);
}

namespace {

// A compiled catalogue: a header of 32-bit words, then two tables of
// (length, offset) pairs, the originals sorted by their bytes and the
// translations in the same order. msgfmt writes the words in the build
// machine's byte order, little-endian wherever this program is built; a
// catalogue in the other order is not read.
class MoFile {
 public:
  explicit MoFile(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() < 28 || word(0) != 0x950412de) return;
    count_ = word(8);
    originals_ = word(12);
    translations_ = word(16);
    const std::uint64_t tables = std::uint64_t{count_} * 8;
    valid_ = originals_ <= bytes.size() && tables <= bytes.size() - originals_ &&
             translations_ <= bytes.size() && tables <= bytes.size() - translations_;
  }

  std::optional<std::string_view> find(std::string_view original) const {
    if (!valid_) return std::nullopt;
    std::uint32_t low = 0;
    std::uint32_t high = count_;
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const std::optional<std::string_view> key = entry(originals_, middle);
      if (!key) return std::nullopt;
      const int order = key->compare(original);
      if (order == 0) return entry(translations_, middle);
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return std::nullopt;
  }

 private:
  std::uint32_t word(size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }

  // The string of table entry `i`, without the NUL that ends it (checked,
  // so that the string's data is a C string too).
  std::optional<std::string_view> entry(std::uint32_t table, std::uint32_t i) const {
    const std::uint32_t length = word(table + size_t{i} * 8);
    const std::uint32_t offset = word(table + size_t{i} * 8 + 4);
    if (offset >= bytes_.size() || length >= bytes_.size() - offset ||
        bytes_[offset + length] != '\0') {
      return std::nullopt;
    }
    return bytes_.substr(offset, length);
  }

  std::string_view bytes_;
  bool valid_ = false;
  std::uint32_t count_ = 0;
  std::uint32_t originals_ = 0;
  std::uint32_t translations_ = 0;
};

}  // namespace

std::optional<std::string_view> findtranslation(std::string_view mo, std::string_view english) {
  std::optional<std::string_view> found = MoFile(mo).find(english);
  // An entry left untranslated is written with an empty translation.
  if (found && found->empty()) return std::nullopt;
  return found;
}

}  // namespace ebooklist
