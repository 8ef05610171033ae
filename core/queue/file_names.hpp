#pragma once

// Job ids come from outside (station and order ids), yet each names a file in a spool folder.
// This maps an id to a file-name stem that stays inside its folder on every file system the
// till may use, and maps distinct ids to distinct stems, so one ticket can never reach the
// file of another. Ids of letters, digits, "-" and "_" map to themselves, so files written by
// earlier runs are still found. Pure functions; any thread may call them.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmo {

// The longest stem: 255 bytes per name, less the ".json.tmp" a write adds.
inline constexpr std::size_t kMaxJobFileStem = 255 - 9;

// The stem of the files of job `id` (".json" and ".json.tmp" are appended):
// - bytes other than A-Z, a-z, 0-9, ".", "_", "-" become %XX (upper-case hex), "%" included;
// - a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case
//   and before any extension) or a name ending in "." has its offending last character escaped
//   the same way;
// - a stem longer than kMaxJobFileStem is cut and ends in "~" and 32 hex digits of the id's
//   SHA-256, so long ids differ wherever they differ ("~" never stands in an uncut stem).
std::string job_file_stem(std::string_view id);

// The first 16 bytes of the SHA-256 of `text` in lower-case hex.
std::string id_digest_hex(std::string_view text);

}  // namespace zelmo
