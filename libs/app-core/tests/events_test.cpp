// The event texts, byte for byte.
#include "kavrel/core/events.hpp"

#include <gtest/gtest.h>

namespace kavrel::core {
namespace {

// Compares the JSON text of the check, delete and backup progress events with fixed strings, so
// key names, key order and null handling are all pinned. One check item has its fields filled and
// the other keeps its defaults, which shows both ends of the optional fields. A change to any
// spelling or order in event_json fails here.
TEST(EventJson, CheckProgressAndDone) {
    // The negative id, the quotes inside the organisation and the Vietnamese letters test the
    // writer: quotes come out escaped, while the letters stay as plain UTF-8.
    CheckItem full{-7,         true,     123u,        "203.0.113.9", "VN",
                   "Việt Nam", "Hà Nội", "Org \"X\"", false,         std::nullopt};
    // Apart from the id nothing is set, so alive is written as false and the unset optional fields
    // as null, not left out.
    CheckItem empty;
    empty.id = 4;
    CheckProgress progress{0, 5, std::nullopt};
    EXPECT_EQ(event_json(progress), R"({"done":0,"total":5,"item":null})");
    progress = {1, 5, empty};
    EXPECT_EQ(
        event_json(progress),
        R"({"done":1,"total":5,"item":{"id":4,"alive":false,"latencyMs":null,"exitIp":null,"countryCode":null,)"
        R"("country":null,"city":null,"org":null,"hosting":null,"error":null}})");
    progress = {2, 5, full};
    EXPECT_EQ(
        event_json(progress),
        R"({"done":2,"total":5,"item":{"id":-7,"alive":true,"latencyMs":123,"exitIp":"203.0.113.9",)"
        R"("countryCode":"VN","country":"Việt Nam","city":"Hà Nội","org":"Org \"X\"","hosting":false,"error":null}})");
    EXPECT_EQ(event_json(CheckDone{12, true}), R"({"total":12,"cancelled":true})");
    EXPECT_EQ(event_json(CheckDone{0, false}), R"({"total":0,"cancelled":false})");
    EXPECT_EQ(event_json(DeleteProgress{1024, 999999}), R"({"done":1024,"total":999999})");
    // The third field set to true puts "phase":"saving" in front; without it, as in the line
    // above, the phase key is absent.
    EXPECT_EQ(event_json(DeleteProgress{9, 9, true}), R"({"phase":"saving","done":9,"total":9})");
    EXPECT_EQ(event_json(BackupProgress{BackupPhase::Saving, 0, 0}),
              R"({"phase":"saving","done":0,"total":0})");
    EXPECT_EQ(event_json(BackupProgress{BackupPhase::Waiting, 0, 0}),
              R"({"phase":"waiting","done":0,"total":0})");
    EXPECT_EQ(event_json(BackupProgress{BackupPhase::File, 7, 2048}),
              R"({"phase":"file","done":7,"total":2048})");
    EXPECT_EQ(event_json(BackupProgress{BackupPhase::Proxies, 3, 3}),
              R"({"phase":"proxies","done":3,"total":3})");
}

}  // namespace
}  // namespace kavrel::core
