// The C interface through the shared library: documents a JSON reader takes, failures as codes
// with their message, and the same findings for a file as for its bytes.
#include "capi/c_api.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace {

using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;

// A call's code and what it handed back (the document, or the message), released.
struct Answer {
  int code;
  std::string text;
};

template <typename Call>
Answer Take(Call&& call) {
  char* out = nullptr;
  size_t length = 0;
  const int code = call(&out, &length);
  Answer answer{code, out != nullptr ? std::string(out, length) : std::string()};
  morvane_free(out);
  return answer;
}

TiffBuilder TwoPages() {
  TiffBuilder builder;
  builder.AddIfd({builder.Short(256, {640}), builder.Short(259, {5}),
                  builder.Ascii(270, std::string("Caf\xe9\0two", 8)),
                  builder.Rational(282, {{72, 1}})});
  builder.AddIfd({builder.Long(273, {8})});
  return builder;
}

TEST(CApi, VersionIsTheHeaders) {
  EXPECT_EQ(morvane_structure_api_version(), MORVANE_STRUCTURE_API_VERSION);
}

TEST(CApi, InspectOfBytesIsTheStructureWithTypedValues) {
  const TiffBuilder builder = TwoPages();
  const Answer answer = Take([&](char** out, size_t* length) {
    return morvane_inspect_bytes(builder.bytes().data(), builder.bytes().size(), 0, out, length);
  });
  ASSERT_EQ(answer.code, MORVANE_OK) << answer.text;
  const auto document = nlohmann::json::parse(answer.text);
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["header"]["byteOrder"], "II");
  ASSERT_EQ(document["ifds"].size(), 2u);
  const auto& entries = document["ifds"][0]["entries"];
  ASSERT_EQ(entries.size(), 4u);
  // [tag, type, count, entryOffset, inline, valueOffset, read, values, meanings]
  EXPECT_EQ(entries[0][7], nlohmann::json::array({640}));
  EXPECT_EQ(entries[1][8], nlohmann::json::array({"LZW"}));
  // Text that is not UTF-8: each byte one code point; each NUL ends a string.
  EXPECT_EQ(entries[2][7], nlohmann::json::array({"Caf\xc3\xa9", "two"}));
  EXPECT_EQ(entries[3][7], nlohmann::json::parse("[[72,1]]"));
  EXPECT_EQ(document["ifds"][0]["next"], document["ifds"][1]["offset"]);
  EXPECT_FALSE(document.contains("layout"));
}

TEST(CApi, FileAndBytesGiveTheSameDocuments) {
  const TiffBuilder builder = TwoPages();
  const TempFile file(builder);
  const std::string path = file.path().string();
  for (const unsigned flags : {0u, static_cast<unsigned>(MORVANE_INSPECT_LAYOUT)}) {
    const Answer fromFile = Take([&](char** out, size_t* length) {
      return morvane_inspect_file(path.c_str(), flags, out, length);
    });
    const Answer fromBytes = Take([&](char** out, size_t* length) {
      return morvane_inspect_bytes(builder.bytes().data(), builder.bytes().size(), flags, out,
                                   length);
    });
    ASSERT_EQ(fromFile.code, MORVANE_OK);
    EXPECT_EQ(fromFile.text, fromBytes.text);
    // The packed file is read directory by directory, the bytes whole: the same document.
    const Answer packedFile = Take([&](char** out, size_t* length) {
      return morvane_inspect_file_packed(path.c_str(), flags, out, length);
    });
    const Answer packedBytes = Take([&](char** out, size_t* length) {
      return morvane_inspect_bytes_packed(builder.bytes().data(), builder.bytes().size(), flags,
                                          out, length);
    });
    ASSERT_EQ(packedFile.code, MORVANE_OK);
    EXPECT_EQ(packedFile.text, packedBytes.text);
    std::uint32_t head[2];
    std::uint64_t counts[2];  // directories, entries
    ASSERT_GE(packedFile.text.size(), 160u);
    std::memcpy(head, packedFile.text.data(), sizeof head);
    std::memcpy(counts, packedFile.text.data() + 48, sizeof counts);
    EXPECT_EQ(head[0], MORVANE_PACKED_MAGIC);
    EXPECT_EQ(head[1], static_cast<std::uint32_t>(MORVANE_PACKED_VERSION));
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 5u);
  }
  const Answer checked = Take([&](char** out, size_t* length) {
    return morvane_check_file(path.c_str(), "baseline", nullptr, out, length);
  });
  const Answer checkedBytes = Take([&](char** out, size_t* length) {
    return morvane_check_bytes(builder.bytes().data(), builder.bytes().size(), "baseline", nullptr,
                               out, length);
  });
  ASSERT_EQ(checked.code, MORVANE_OK);
  EXPECT_EQ(checked.text, checkedBytes.text);
  EXPECT_FALSE(nlohmann::json::parse(checked.text)["findings"].empty());
}

// A batch's answers are each file's own, end to end in order: a file that fails in the middle
// (its message in its place), an empty batch, and null arrays refused.
TEST(CApi, ABatchOfFilesIsEachFilesAnswerInOrder) {
  const TiffBuilder two = TwoPages();
  TiffBuilder one;
  one.AddIfd({one.Short(256, {8})});
  const TempFile first(two);
  const TempFile second(one);
  const std::string names[] = {first.path().string(), "/nonexistent/a.tif", second.path().string(),
                               first.path().string()};
  const char* paths[] = {names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str()};
  int codes[4] = {};
  std::uint64_t lengths[4] = {};
  const Answer batch = Take([&](char** out, size_t* length) {
    return morvane_inspect_files_packed(paths, 4, 0, codes, lengths, out, length);
  });
  ASSERT_EQ(batch.code, MORVANE_OK) << batch.text;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Answer alone = Take([&](char** out, size_t* length) {
      return morvane_inspect_file_packed(paths[i], 0, out, length);
    });
    EXPECT_EQ(codes[i], alone.code) << names[i];
    ASSERT_LE(at + lengths[i], batch.text.size());
    EXPECT_EQ(batch.text.substr(at, lengths[i]), alone.text) << names[i];
    at += lengths[i];
  }
  EXPECT_EQ(codes[1], -ENOENT);
  EXPECT_EQ(at, batch.text.size());
  const Answer empty = Take([](char** out, size_t* length) {
    return morvane_inspect_files_packed(nullptr, 0, 0, nullptr, nullptr, out, length);
  });
  EXPECT_EQ(empty.code, MORVANE_OK);
  EXPECT_TRUE(empty.text.empty());
  const Answer refused = Take([&](char** out, size_t* length) {
    return morvane_inspect_files_packed(paths, 4, 0, nullptr, lengths, out, length);
  });
  EXPECT_EQ(refused.code, MORVANE_E_ARGUMENT);
}

TEST(CApi, FailuresAreCodesWithAMessage) {
  const Answer missing = Take([](char** out, size_t* length) {
    return morvane_inspect_file("/nonexistent/a.tif", 0, out, length);
  });
  EXPECT_EQ(missing.code, -ENOENT);
  EXPECT_NE(missing.text.find("/nonexistent/a.tif"), std::string::npos);
  const Answer packedMissing = Take([](char** out, size_t* length) {
    return morvane_inspect_file_packed("/nonexistent/a.tif", 0, out, length);
  });
  EXPECT_EQ(packedMissing.code, -ENOENT);
  const Answer profile = Take([](char** out, size_t* length) {
    return morvane_check_bytes(nullptr, 0, "nope", nullptr, out, length);
  });
  EXPECT_EQ(profile.code, MORVANE_E_ARGUMENT);
  EXPECT_NE(profile.text.find("nope"), std::string::npos);
  const Answer nullData = Take(
      [](char** out, size_t* length) { return morvane_inspect_bytes(nullptr, 4, 0, out, length); });
  EXPECT_EQ(nullData.code, MORVANE_E_ARGUMENT);
  size_t length = 0;
  EXPECT_EQ(morvane_inspect_file("a.tif", 0, nullptr, &length), MORVANE_E_ARGUMENT);
  morvane_free(nullptr);
}

// A large document's memory is kept once released and serves the next one: a document made in
// it is the same as one made in fresh memory, every byte written (the padding and the NUL after
// it too), whatever the memory held.
TEST(CApi, ADocumentInReleasedMemoryIsWrittenWhole) {
  // Documents of about 140 and 200 KiB: each directory entry is a 56-byte record.
  const auto build = [](std::uint16_t entries) {
    TiffBuilder builder;
    std::vector<morvane::testing::Entry> list;
    for (std::uint16_t i = 0; i < entries; ++i) {
      list.push_back(builder.Short(static_cast<std::uint16_t>(1000 + i), {i, 7, 9}));
    }
    builder.AddIfd(list);
    return builder;
  };
  const TempFile small(build(2500), "small.tif");
  const TempFile large(build(3500), "large.tif");
  const std::string smallPath = small.path().string();
  const std::string largePath = large.path().string();
  const auto packed = [](const std::string& path, bool spoil) {
    char* out = nullptr;
    size_t length = 0;
    EXPECT_EQ(morvane_inspect_file_packed(path.c_str(), 0, &out, &length), MORVANE_OK);
    EXPECT_EQ(out[length], '\0');
    std::string document(out, length);
    if (spoil) std::memset(out, 0xAB, length + 1);
    morvane_free(out);
    return document;
  };
  const std::string fresh = packed(smallPath, false);
  ASSERT_GT(fresh.size(), 128u << 10);
  for (int round = 0; round < 3; ++round) {
    const std::string larger = packed(largePath, true);
    EXPECT_GT(larger.size(), fresh.size());
    EXPECT_EQ(packed(smallPath, true), fresh);
  }
}

TEST(CApi, ForeignBytesAreADocumentWithTheProblem) {
  const Answer answer = Take([](char** out, size_t* length) {
    const uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
    return morvane_inspect_bytes(data, sizeof data, 0, out, length);
  });
  ASSERT_EQ(answer.code, MORVANE_OK);
  const auto document = nlohmann::json::parse(answer.text);
  EXPECT_TRUE(document["header"].is_null());
  EXPECT_EQ(document["problems"][0][0], "not-tiff");
}

}  // namespace
