/*
 * Maps a darkness choice to fixed printer bytes and reads two single options from command
 * arguments.
 */
#include "core/config/options.hpp"

namespace zelmo {

std::string_view density_prefix(Density density) {
  using namespace std::string_view_literals;
  switch (density) {
    case Density::printer:
      return {};
    case Density::normal:
      // The sv suffix keeps all 12 bytes; built from a plain literal, the view would end before
      // the first zero byte, after 9.
      return "\x1B\x37\x07\x50\x02\x1D\x28\x4B\x02\x00\x31\x00"sv;
    case Density::dark:
      return "\x1B\x37\x07\x78\x02\x1D\x28\x4B\x02\x00\x31\x02"sv;
    case Density::darkest:
      return "\x1B\x37\x07\xA0\x02\x1D\x28\x4B\x02\x00\x31\x04"sv;
  }
  return {};
}

Result<PaperWidth, json::Error> read_paper_width_arg(const json::CommandArgs& args,
                                                     std::string_view key) {
  return json::required_arg<PaperWidth>(args, key);
}

Result<Dpi, json::Error> read_dpi_arg(const json::CommandArgs& args, std::string_view key) {
  return json::required_arg<Dpi>(args, key);
}

}  // namespace zelmo
