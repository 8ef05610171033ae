#pragma once

// Checks a written text against its hand-made golden text, then reads it back with the
// project's reader and with nlohmann::json and checks both see the same document: same
// structure, same number kinds (an integer stays an integer, 12000.0 stays a float).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace zelmo::web_test {

inline nlohmann::json to_nlohmann(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::null:
      return nullptr;
    case json::Value::Kind::boolean:
      return v.as_bool();
    case json::Value::Kind::unsigned_integer:
      return v.as_unsigned();
    case json::Value::Kind::negative_integer:
      return v.as_negative();
    case json::Value::Kind::floating:
      return v.as_double();
    case json::Value::Kind::string:
      return v.as_string();
    case json::Value::Kind::array: {
      auto out = nlohmann::json::array();
      for (const auto& item : v.as_array()) {
        out.push_back(to_nlohmann(item));
      }
      return out;
    }
    case json::Value::Kind::object: {
      auto out = nlohmann::json::object();
      for (const auto& [key, member] : v.as_object()) {
        out[key] = to_nlohmann(member);
      }
      return out;
    }
  }
  return nullptr;
}

// nlohmann's dump tells 1 from 1.0, so equal dumps mean equal kinds as well as values.
inline void expect_same_document(std::string_view text) {
  auto ours = json::parse(text);
  ASSERT_TRUE(ours) << ours.error().message << "\n" << text;
  nlohmann::json theirs;
  ASSERT_NO_THROW(theirs = nlohmann::json::parse(text)) << text;
  EXPECT_EQ(to_nlohmann(*ours).dump(), theirs.dump()) << text;
}

inline void expect_golden(const std::string& text, std::string_view golden) {
  EXPECT_EQ(text, golden);
  expect_same_document(text);
}

// The compact text of a record: the golden text, readable by both parsers, and read back by
// the record's own codec to the record it came from.
template <class T>
void expect_record(const T& record, std::string_view golden) {
  const auto text = json::write_compact(record);
  expect_golden(text, golden);
  auto back = json::read_text<T>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, record) << text;
}

}  // namespace zelmo::web_test
