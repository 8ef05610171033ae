#include "core/queue/file_names.hpp"

#include <array>

namespace zelmo {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, compared without case.
bool reserved_device(std::string_view base) {
  static constexpr std::array<std::string_view, 4> kThree = {"CON", "PRN", "AUX", "NUL"};
  std::string name;
  for (const char c : base) {
    name.push_back(upper(c));
  }
  for (const auto r : kThree) {
    if (name == r) {
      return true;
    }
  }
  return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
         name[3] >= '1' && name[3] <= '9';
}

// Replaces the plain character at `pos` by its escape.
void escape_at(std::string& name, std::size_t pos) {
  std::string escaped;
  append_escape(escaped, static_cast<unsigned char>(name[pos]));
  name.replace(pos, 1, escaped);
}

}  // namespace

std::string job_file_stem(std::string_view id) {
  std::string name;
  name.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain(c)) {
      name.push_back(ch);
    } else {
      append_escape(name, c);
    }
  }
  // Windows opens the device, not a file, for a reserved name before its first dot.
  const std::size_t base_end = name.find('.');
  const std::size_t base_len = base_end == std::string::npos ? name.size() : base_end;
  if (reserved_device(std::string_view(name).substr(0, base_len))) {
    escape_at(name, base_len - 1);
  }
  // Windows drops a trailing dot; "." and ".." would name folders.
  if (!name.empty() && name.back() == '.') {
    escape_at(name, name.size() - 1);
  }
  if (name.size() > kMaxJobFileStem) {
    std::size_t cut = kMaxJobFileStem - 33;
    // Never through the middle of an escape.
    if (name[cut - 1] == '%') {
      cut -= 1;
    } else if (name[cut - 2] == '%') {
      cut -= 2;
    }
    name.resize(cut);
    name += '~';
    name += id_digest_hex(id);
  }
  return name;
}

}  // namespace zelmo
