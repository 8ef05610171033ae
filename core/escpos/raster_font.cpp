/*
 * Loads font faces through FreeType and draws text with them as black and white dots. A face is
 * opened from a file, from memory or from the bundled collection, always through open_face, and is
 * then shared as a const FontFace. RasterFont picks a face for each character, turns its grey
 * coverage into ink, caches that and stamps it on the canvas at a moving pen. Two kinds of lock
 * are at work: the library's lock covers creating and destroying faces, and each face's own lock
 * covers lookups, sizing and rendering, since FreeType keeps size and glyph as state in the face.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "core/base/files.hpp"
#include "core/base/utf8.hpp"
#include "core/escpos/bundled_fonts.hpp"
#include "core/escpos/raster.hpp"
#include "core/logs/log.hpp"

namespace zelmo {

namespace {

// FreeType's own texts for its error codes; the library is built without them.
struct FreeTypeErrorText {
  int code;
  const char* text;
};
// clang-format off
#undef FTERRORS_H_
// FreeType's error header is a list of macro calls. With these three definitions, including it
// inside the array below expands to one {code, text} row per error.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const FreeTypeErrorText kFreeTypeErrors[] =
#include FT_ERRORS_H
    // clang-format on

    std::string freetype_error(FT_Error error) {
  for (const auto& entry : kFreeTypeErrors) {
    if (entry.text != nullptr && entry.code == error) {
      return entry.text;
    }
  }
  return "freetype error " + std::to_string(error);
}

// A face's coverage threshold: coverage above it makes a black dot.
constexpr std::uint8_t kInkThreshold = 75;

// U+04E8 is a Cyrillic letter that Mongolian uses and Russian does not, so a font can cover
// Russian and still fail this probe.
constexpr char32_t kMongolianProbe = U'\u04E8';

constexpr std::string_view kLogTarget = "zelmo_core::escpos::raster";

// One FreeType library for the process. Creating and destroying faces on it must be
// serialised; each face is then used under its own lock.
struct Library {
  FT_Library handle = nullptr;
  FT_Error init_error = 0;
  std::mutex faces;

  Library() { init_error = FT_Init_FreeType(&handle); }
  ~Library() {
    if (handle != nullptr) {
      FT_Done_FreeType(handle);
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// Each face holds its own shared_ptr to this, so the library is torn down after the last face even
// when faces live in other statics.
std::shared_ptr<Library> library() {
  static const std::shared_ptr<Library> instance = std::make_shared<Library>();
  return instance;
}

}  // namespace

struct FontFace::Impl {
  std::shared_ptr<Library> lib;
  std::string owned_bytes;  // the file's contents, when the face was read from a file
  FT_Face face = nullptr;
  std::mutex mutex;
  float size_px = 0;  // the size FreeType is set to; 0 before the first use

  // The destructor body runs before the members go, so the bytes and the library are still there
  // when FreeType closes the face. A face that was never opened is null and is skipped.
  ~Impl() {
    if (face != nullptr) {
      std::lock_guard lock(lib->faces);
      FT_Done_Face(face);
    }
  }

  // Callers hold `mutex`.
  bool set_size(float px) {
    // Written this way round so that NaN is refused along with zero and negative sizes.
    if (!(px > 0)) {
      return false;
    }
    if (px != size_px) {
      // FreeType takes sizes in 1/64 of a point, and at 72 dpi a point is a pixel: 24 px is passed
      // as 1536.
      const auto height = static_cast<FT_F26Dot6>(std::lround(px * 64.0f));
      if (FT_Set_Char_Size(face, 0, height, 72, 72) != 0) {
        // After a failure the face's size is unknown, so the cached value is cleared and the next
        // call sets it again.
        size_px = 0;
        return false;
      }
      size_px = px;
    }
    return true;
  }

  bool load(char32_t cp, float px, FT_Int32 flags) {
    if (!set_size(px)) {
      return false;
    }
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    return FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | flags) == 0;
  }
};

namespace {

// Opens face `face_index` of bytes that outlive the face: held elsewhere, or in
// impl->owned_bytes.
Result<std::unique_ptr<FontFace::Impl>, std::string> open_face(std::unique_ptr<FontFace::Impl> impl,
                                                               std::span<const std::uint8_t> bytes,
                                                               long face_index) {
  impl->lib = library();
  if (impl->lib->init_error != 0) {
    return fail(freetype_error(impl->lib->init_error));
  }
  FT_Error error;
  {
    std::lock_guard lock(impl->lib->faces);
    error = FT_New_Memory_Face(impl->lib->handle, bytes.data(), static_cast<FT_Long>(bytes.size()),
                               face_index, &impl->face);
  }
  if (error != 0) {
    impl->face = nullptr;
    return fail(freetype_error(error));
  }
  return impl;
}

}  // namespace

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::~FontFace() = default;

bool FontFace::has_char(char32_t cp) const {
  std::lock_guard lock(impl_->mutex);
  return FT_Get_Char_Index(impl_->face, cp) != 0;
}

FontFace::Glyph FontFace::render(char32_t cp, float px) const {
  Glyph glyph;
  std::lock_guard lock(impl_->mutex);
  // A glyph that can't be loaded comes back empty with advance 0. One that loads but does not
  // render to 8-bit grey still keeps its advance, which is why that is read first.
  if (!impl_->load(cp, px, FT_LOAD_DEFAULT)) {
    return glyph;
  }
  FT_GlyphSlot slot = impl_->face->glyph;
  // The advance is 16.16 fixed point, so 786432 means 12 pixels. The fraction is kept for the pen
  // in draw_text.
  glyph.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0 ||
      slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    return glyph;
  }
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.width = bitmap.width;
  glyph.height = bitmap.rows;
  glyph.xmin = slot->bitmap_left;
  glyph.ymin = slot->bitmap_top - static_cast<int>(bitmap.rows);
  glyph.coverage.resize(std::size_t{glyph.width} * glyph.height);
  for (unsigned r = 0; r < glyph.height; ++r) {
    // A negative pitch means the rows are stored bottom-up.
    const std::ptrdiff_t pitch = bitmap.pitch;
    const unsigned char* src = bitmap.pitch >= 0
                                   ? bitmap.buffer + r * pitch
                                   : bitmap.buffer + (std::ptrdiff_t{bitmap.rows} - 1 - r) * -pitch;
    // Rows are copied one by one because the pitch can be larger than the width, while coverage is
    // packed with no padding.
    std::memcpy(glyph.coverage.data() + std::size_t{r} * glyph.width, src, glyph.width);
  }
  return glyph;
}

Result<SharedFontFace, std::string> parse_font_memory(std::span<const std::uint8_t> bytes,
                                                      long face_index) {
  auto impl = open_face(std::make_unique<FontFace::Impl>(), bytes, face_index);
  if (!impl) {
    return fail(std::move(impl.error()));
  }
  return std::make_shared<const FontFace>(std::move(*impl));
}

namespace {

Result<SharedFontFace, std::string> parse_font_file(std::string bytes) {
  auto impl = std::make_unique<FontFace::Impl>();
  // The bytes move into the Impl before their address is taken. Moving the unique_ptr afterwards
  // leaves the string where it is, so the pointer FreeType keeps stays valid.
  impl->owned_bytes = std::move(bytes);
  const auto* data = reinterpret_cast<const std::uint8_t*>(impl->owned_bytes.data());
  const std::size_t size = impl->owned_bytes.size();
  auto opened = open_face(std::move(impl), {data, size}, 0);
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  return std::make_shared<const FontFace>(std::move(*opened));
}

}  // namespace

const std::array<std::string_view, 16> kSystemFontCandidates = {
    "C:\\Windows\\Fonts\\tahoma.ttf",
    "C:\\Windows\\Fonts\\verdana.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "/System/Library/Fonts/Supplemental/Verdana.ttf",
    "/System/Library/Fonts/Supplemental/Tahoma.ttf",
    "/System/Library/Fonts/SFNSMono.ttf",
    "/System/Library/Fonts/WebFonts/Verdana.ttf",
    "/System/Library/Fonts/WebFonts/Arial.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/system/fonts/Roboto-Regular.ttf",
    "/system/fonts/NotoSans-Regular.ttf",
    "/system/fonts/DroidSans.ttf",
    "/system/fonts/NotoSerif-Regular.ttf",
};

// The first usable path wins, so order is preference. Each rejected path leaves a note, and the
// notes are only reported when the whole list fails.
Result<SharedFontFace, std::string> search_raster_fonts(std::span<const std::string_view> paths) {
  std::string notes;
  auto note = [&notes](const std::string& text) {
    if (!notes.empty()) {
      notes += ", ";
    }
    notes += text;
  };
  for (std::string_view path : paths) {
    auto bytes = read_file(std::filesystem::path(path));
    if (!bytes) {
      note(std::string(path) + " (not found)");
      continue;
    }
    auto face = parse_font_file(std::move(*bytes));
    if (!face) {
      note(std::string(path) + " (" + face.error() + ")");
      continue;
    }
    if (!(*face)->has_char(kMongolianProbe)) {
      note(std::string(path) + " (no Mongolian glyphs)");
      continue;
    }
    log::info(kLogTarget, "raster font loaded", {{"path", path}});
    return face;
  }
  return fail("no usable font for raster printing. Tried: " + notes);
}

Result<SharedFontFace, std::string> load_raster_font(std::optional<std::string_view> path) {
  if (path) {
    // A path given by the caller is the sole candidate; the system list is not tried after it.
    const std::string_view only[] = {*path};
    return search_raster_fonts(only);
  }
  return search_raster_fonts(kSystemFontCandidates);
}

namespace {

// The bundled collection holds several language faces; ours are picked by family name so a
// reordered collection still gives the right ones.
Result<SharedFontFace, std::string> parse_bundled_face(std::span<const std::uint8_t> collection,
                                                       std::string_view family) {
  auto first = open_face(std::make_unique<FontFace::Impl>(), collection, 0);
  if (!first) {
    return fail(std::move(first.error()));
  }
  const long count = (*first)->face->num_faces;
  for (long i = 0; i < count; ++i) {
    // Face 0 was opened above to learn the face count and is reused here; the others are opened
    // one at a time and closed again when their name does not match. A face that fails to open
    // ends the search with its error.
    auto face =
        i == 0 ? std::move(first) : open_face(std::make_unique<FontFace::Impl>(), collection, i);
    if (!face) {
      return fail(std::move(face.error()));
    }
    const char* name = (*face)->face->family_name;
    if (name != nullptr && family == name) {
      return std::make_shared<const FontFace>(std::move(*face));
    }
  }
  return fail("the collection has no face named " + std::string(family));
}

}  // namespace

const std::vector<SharedFontFace>& fallback_fonts() {
  // The lambda runs once, under the language's lock for static locals. One family failing is
  // logged and does not keep the other out.
  static const std::vector<SharedFontFace> fonts = [] {
    std::vector<SharedFontFace> present;
    const std::span<const std::uint8_t> collection = bundled_cjk_collection();
    if (collection.empty()) {
      return present;
    }
    struct Wanted {
      std::string_view family;
      std::string_view failure;
    };
    constexpr Wanted wanted[] = {
        {"Noto Sans CJK SC", "bundled CJK font failed to parse"},
        {"Noto Sans CJK KR", "bundled Korean font failed to parse"},
    };
    for (const Wanted& w : wanted) {
      auto face = parse_bundled_face(collection, w.family);
      if (face) {
        present.push_back(std::move(*face));
      } else {
        log::error(kLogTarget, w.failure, {{"error", face.error()}});
      }
    }
    return present;
  }();
  return fonts;
}

// --- Drawing context -------------------------------------------------------------------------

RasterFont::RasterFont(SharedFontFace primary, std::vector<SharedFontFace> fallbacks, float px)
    : primary_(std::move(primary)), fallbacks_(std::move(fallbacks)), px_(px) {}

unsigned RasterFont::line_height() const {
  return static_cast<unsigned>(std::ceil(1.25f * px_));
}

int RasterFont::baseline_offset() const {
  // At 24 px the baseline is 19 rows down in a line of 30, which leaves 11 rows below it for
  // descenders.
  return static_cast<int>(std::lround(0.8f * px_));
}

const FontFace& RasterFont::font_for(char32_t cp) const {
  if (primary_->has_char(cp)) {
    return *primary_;
  }
  for (const SharedFontFace& fallback : fallbacks_) {
    if (fallback->has_char(cp)) {
      return *fallback;
    }
  }
  return *primary_;
}

// The character alone is the key because faces and size are fixed for the context. References to
// entries of an unordered_map survive later insertions, so callers may hold one across calls.
const RasterFont::CachedGlyph& RasterFont::glyph(char32_t cp) const {
  auto found = glyphs_.find(cp);
  if (found != glyphs_.end()) {
    return found->second;
  }
  FontFace::Glyph rendered = font_for(cp).render(cp, px_);
  CachedGlyph cached{rendered.xmin,    rendered.ymin + static_cast<int>(rendered.height),
                     rendered.width,   rendered.height,
                     rendered.advance, {}};
  cached.ink.resize(rendered.coverage.size());
  for (std::size_t i = 0; i < rendered.coverage.size(); ++i) {
    cached.ink[i] = rendered.coverage[i] > kInkThreshold ? 1 : 0;
  }
  return glyphs_.emplace(cp, std::move(cached)).first->second;
}

unsigned RasterFont::measure_text(std::string_view text) const {
  float width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    width += glyph(utf8::next(text, pos)).advance;
  }
  return static_cast<unsigned>(std::ceil(width));
}

unsigned RasterFont::draw_text(RasterCanvas& canvas, std::string_view text, unsigned x,
                               std::size_t y, bool bold) const {
  const unsigned h = line_height();
  canvas.ensure_rows(y + h);
  const auto rows = static_cast<long long>(canvas.rows());
  const auto width = static_cast<long long>(canvas.width());
  const long long baseline = static_cast<long long>(y) + baseline_offset();
  float pen = static_cast<float>(x);
  for (std::size_t pos = 0; pos < text.size();) {
    const CachedGlyph& g = glyph(utf8::next(text, pos));
    // The pen stays fractional and is rounded once per glyph, so errors don't add up: advances of
    // 7.4 place glyphs at 0, 7 and 15, not 0, 7 and 14.
    const long long left = g.xmin + std::llround(pen);
    const long long top = baseline - g.top;
    for (unsigned r = 0; r < g.height; ++r) {
      const long long row = top + r;
      if (row < 0 || row >= rows) {
        continue;
      }
      const std::uint8_t* ink = g.ink.data() + std::size_t{r} * g.width;
      for (unsigned c = 0; c < g.width; ++c) {
        if (ink[c] == 0) {
          continue;
        }
        const long long col = left + c;
        if (col >= 0 && col < width) {
          canvas.set_dot(static_cast<std::size_t>(row), static_cast<unsigned>(col));
        }
        // Bold paints each dot a second time one column to the right. The pen ignores it, so bold
        // text measures the same as regular. The second dot has its own edge test, since a dot at
        // column -1 still shows at column 0.
        if (bold && col + 1 >= 0 && col + 1 < width) {
          canvas.set_dot(static_cast<std::size_t>(row), static_cast<unsigned>(col + 1));
        }
      }
    }
    pen += g.advance;
  }
  return h;
}

}  // namespace zelmo
