#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "core/queue/file_names.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// Decodes the %XX escapes of an uncut stem.
std::string decode(const std::string& stem) {
  std::string out;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (stem[i] == '%') {
      out.push_back(static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(stem[i]);
    }
  }
  return out;
}

TEST(JobFileNames, Table) {
  const std::string long_id(300, 'a');
  const std::string long_stem = job_file_stem(long_id);
  const struct {
    std::string id;
    std::string stem;
  } cases[] = {
      // Plain ids stand as they are, so files of earlier runs are found.
      {"000000000007-kitchen_1-ORD-42", "000000000007-kitchen_1-ORD-42"},
      {"a.b", "a.b"},
      {"a/b", "a%2Fb"},
      {"..\\..\\x", "..%5C..%5Cx"},
      {"..", ".%2E"},
      {".", "%2E"},
      {"../etc", "..%2Fetc"},
      {"c:x", "c%3Ax"},
      {"*?\"<>|", "%2A%3F%22%3C%3E%7C"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {"a.", "a%2E"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x7f\x1f", "%7F%1F"},
      {"Бууз", "%D0%91%D1%83%D1%83%D0%B7"},
      {"~", "%7E"},
      // Names Windows keeps for devices, in any case and before any extension.
      {"CON", "CO%4E"},
      {"con", "co%6E"},
      {"Aux.json", "Au%78.json"},
      {"nul.tar.gz", "nu%6C.tar.gz"},
      {"COM1", "COM%31"},
      {"lpt9.x", "lpt%39.x"},
      {"CON.", "CO%4E%2E"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"xCON", "xCON"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_file_stem(c.id), c.stem) << c.id;
  }

  // A long id is cut and named after its digest.
  EXPECT_EQ(long_stem.size(), kMaxJobFileStem);
  EXPECT_EQ(long_stem, std::string(213, 'a') + "~" + id_digest_hex(long_id));
  EXPECT_EQ(id_digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223");
  // Two long ids that share the kept part stay apart.
  EXPECT_NE(job_file_stem(long_id + "b"), job_file_stem(long_id + "c"));
  // A cut never splits an escape.
  for (std::size_t lead = 200; lead < 216; ++lead) {
    const std::string id = std::string(lead, 'a') + std::string(40, '/');
    const std::string stem = job_file_stem(id);
    EXPECT_LE(stem.size(), kMaxJobFileStem);
    const std::string kept = stem.substr(0, stem.find('~'));
    EXPECT_EQ(kept.find('%', kept.size() - 2), std::string::npos) << lead;
    EXPECT_TRUE(id.starts_with(decode(kept))) << lead;
  }
}

// Whatever an id holds, its files stay directly inside their folder, and distinct ids never
// share a file.
TEST(JobFileNames, NoIdLeavesItsFolderOrMeetsAnother) {
  const fs::path folder = "/spool/pending";
  std::mt19937 random(20);
  const std::string alphabet = std::string("./\\:*?\"<>| %~aAcCoOnN.-_019") + '\0' + "\xd0\x91\xff";
  std::set<std::string> ids;
  std::set<std::string> stems;
  for (int i = 0; i < 4000; ++i) {
    const std::size_t length = random() % (i < 3000 ? 12 : 400);
    std::string id;
    for (std::size_t j = 0; j < length; ++j) {
      id.push_back(alphabet[random() % alphabet.size()]);
    }
    if (!ids.insert(id).second) {
      continue;
    }
    const std::string stem = job_file_stem(id);
    ASSERT_TRUE(stems.insert(stem).second) << "two ids share " << stem;
    ASSERT_LE(stem.size(), kMaxJobFileStem);
    for (const char c : stem) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
                  c == '%' || c == '~')
          << stem;
    }
    ASSERT_NE(stem, ".");
    ASSERT_NE(stem, "..");
    ASSERT_FALSE(stem.ends_with('.'));
    for (const char* ext : {".json", ".json.tmp"}) {
      const fs::path file = folder / (stem + ext);
      ASSERT_EQ(file.parent_path(), folder) << id;
      ASSERT_EQ(file.lexically_normal().parent_path(), folder) << id;
    }
    if (stem.find('~') == std::string::npos) {
      ASSERT_EQ(decode(stem), id);
    }
  }
}

}  // namespace
}  // namespace zelmo
