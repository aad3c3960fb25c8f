// The id index: every record found at its position, unknown ids not at all, ids that differ in
// few bytes kept apart, a repeated id at its first position.

#include "appmodel/RecordIndex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>

#include <vector>

namespace sl {
namespace {

// An id whose bytes are all zero but the ones given: ids made by hand, which hash far worse than
// random ones.
Uuid madeId(std::size_t at, std::uint8_t value, std::uint8_t second = 0) {
    std::array<char, 37> text{};
    std::array<std::uint8_t, 16> bytes{};
    bytes[at] = value;
    bytes[(at + 8) % 16] = second;
    std::snprintf(text.data(), text.size(),
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return *Uuid::parse(text.data());
}

std::vector<HostRecord> recordsWith(const std::vector<Uuid>& ids) {
    std::vector<HostRecord> records(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        records[i].id = ids[i];
    return records;
}

TEST(RecordIndex, FindsEveryRecordAtItsPositionAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<Uuid> ids;
    };
    std::vector<Case> cases = {{"empty", {}}, {"one", {Uuid::random()}}};
    Case random{"random, 5000", {}};
    for (int i = 0; i < 5000; ++i)
        random.ids.push_back(Uuid::random());
    cases.push_back(random);
    // Ids that differ in one byte only, in each half, and ids equal in one half.
    Case made{"made by hand", {}};
    std::set<Uuid> seen;
    for (std::size_t at = 0; at < 16; ++at)
        for (int v = 1; v < 40; ++v)
            if (const Uuid id = madeId(at, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v % 3));
                seen.insert(id).second)
                made.ids.push_back(id);
    cases.push_back(made);

    for (const Case& c : cases) {
        const auto records = recordsWith(c.ids);
        const RecordIndex index(records);
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(index.find(records[i].id), i) << c.name;
        EXPECT_FALSE(index.find(Uuid::random())) << c.name;
        EXPECT_FALSE(index.find(madeId(3, 200))) << c.name;
    }
    EXPECT_FALSE(RecordIndex().find(Uuid::random())) << "an index of nothing";
}

TEST(RecordIndex, ARepeatedIdIsFoundAtItsFirstPosition) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    const auto records = recordsWith({b, a, b, a});
    const RecordIndex index(records);
    EXPECT_EQ(index.find(b), 0u);
    EXPECT_EQ(index.find(a), 1u);
}

} // namespace
} // namespace sl
