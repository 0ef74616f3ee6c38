#include "platform/json/Json.h"

#include <gtest/gtest.h>

namespace {

struct Inner {
  std::string Label;
};
struct Record {
  std::string Name;
  std::string name;  // a second field differing only in case: exact matches win
  bool Active = false;
  std::int64_t Count = 0;
  std::vector<std::string> Tags;
  Inner Nested;
};

}  // namespace

template <>
struct json::Schema<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{Field{"label", &Inner::Label}};
};
template <>
struct json::Schema<Record> {
  static constexpr std::string_view name = "Record";
  static constexpr auto fields =
      std::tuple{Field{"Name", &Record::Name}, Field{"name", &Record::name}, Field{"active", &Record::Active},
                 Field{"count", &Record::Count}, Field{"tags", &Record::Tags}, Field{"nested", &Record::Nested}};
};

TEST(Json, KeysMatchExactlyFirstThenWithoutCase) {
  auto r = json::Decode<Record>(R"({"name":"lower","Name":"upper","ACTIVE":true,"Count":3,"TAGS":["a"],"Nested":{"LABEL":"x"},"extra":1})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Name, "upper");
  EXPECT_EQ(r->name, "lower");
  EXPECT_TRUE(r->Active);
  EXPECT_EQ(r->Count, 3);
  EXPECT_EQ(r->Tags, std::vector<std::string>{"a"});
  EXPECT_EQ(r->Nested.Label, "x");
}

TEST(Json, TypeErrorKeepsTheRestAndReportsTheFirst) {
  auto d = json::DecodePartial<Record>(R"({"Name":5,"active":"yes","count":2,"nested":{"label":"ok"}})");
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(d.error->Message(), "json: cannot unmarshal number into Go struct field Record.Name of type string");
  EXPECT_EQ(d.value.Name, "");
  EXPECT_FALSE(d.value.Active);
  EXPECT_EQ(d.value.Count, 2);
  EXPECT_EQ(d.value.Nested.Label, "ok");
  EXPECT_FALSE(json::Decode<Record>(R"({"Name":5})").has_value());
}

TEST(Json, StrictNumbersAndNulls) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Record.count of type int64"},
      {R"({"count":"1"})", "json: cannot unmarshal string into Go struct field Record.count of type int64"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into Go struct field Record.tags of type []string"},
      {R"([1])", "json: cannot unmarshal array into Go value of type main.Record"},
      {R"({"Name":null,"tags":null})", nullptr},
      {"", "unexpected end of JSON input"},
      {R"({"Name":)", "unexpected end of JSON input"},
      {"x", "invalid character 'x' at offset 0"},
      {R"({"extra":-1e999})", "json: number overflow parsing '-1e999'"},
  };
  for (const auto& c : cases) {
    auto d = json::DecodePartial<Record>(c.text);
    if (c.error == nullptr) {
      EXPECT_FALSE(d.error.has_value()) << c.text;
    } else {
      ASSERT_TRUE(d.error.has_value()) << c.text;
      EXPECT_EQ(d.error->Message(), c.error) << c.text;
    }
  }
}

TEST(Json, ListsOfRecords) {
  auto list = json::Decode<std::vector<Inner>>(R"([{"label":"a"},{"Label":"b"}])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Label, "b");
}

TEST(Json, EncodeEscapesLikeGo) {
  nlohmann::ordered_json j;
  j["z"] = "<a&b>";
  j["a"] = "\xE2\x80\xA8";
  EXPECT_EQ(json::Encode(j), R"({"z":"\u003ca\u0026b\u003e","a":"\u2028"})");
}
