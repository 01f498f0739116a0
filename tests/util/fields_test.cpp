#include <gtest/gtest.h>

#include "util/fields.h"

namespace peldra::util {
namespace {

json::object objectOf(std::string_view text) { return parseJson(text)->as_object(); }

TEST(Fields, WrongTypesReadAsMissing) {
  auto const o = objectOf(
      R"({"s":"ab","ctl":"a\u0001b","n":7,"neg":-1,"f":1.5,"t":true,"zero":false,"o":{"k":1},"big":18446744073709551615})");
  EXPECT_EQ(stringField(o, "s"), "ab");
  EXPECT_EQ(stringField(o, "n"), std::nullopt);
  EXPECT_EQ(stringField(o, "missing"), std::nullopt);

  EXPECT_EQ(textField(o, "s", 2), "ab");
  EXPECT_EQ(textField(o, "s", 1), std::nullopt);    // too long
  EXPECT_EQ(textField(o, "ctl", 9), std::nullopt);  // a control character

  EXPECT_EQ(unsignedField(o, "n"), 7u);
  EXPECT_EQ(unsignedField(o, "big"), 18446744073709551615u);
  for (auto key : {"neg", "f", "s", "t", "missing"}) EXPECT_EQ(unsignedField(o, key), std::nullopt) << key;
  EXPECT_EQ(clampedField(o, "n", 5), 5u);
  EXPECT_EQ(clampedField(o, "n", 50), 7u);
  EXPECT_EQ(clampedField(o, "neg", 50), 0u);

  EXPECT_TRUE(flagField(o, "t"));
  for (auto key : {"zero", "n", "s", "missing"}) EXPECT_FALSE(flagField(o, key)) << key;

  ASSERT_NE(objectField(o, "o"), nullptr);
  EXPECT_EQ(objectField(o, "s"), nullptr);

  json::value const doc = parseJson(R"({"data":{"user":{"id":"5"}}})").value();
  EXPECT_EQ(*member(member(member(&doc, "data"), "user"), "id"), json::value("5"));
  EXPECT_EQ(member(member(&doc, "nothing"), "user"), nullptr);
}

}  // namespace
}  // namespace peldra::util
