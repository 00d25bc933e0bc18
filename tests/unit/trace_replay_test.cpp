// What replay says of an answer that differs: the fields that differ, each
// as recorded and as now, read from the PDUs' descriptions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/trace_replay.h"

namespace {

using talvo::cli::FieldDifferences;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FieldDifferences, EachFieldThatDiffersAsRecordedThenNow) {
  const std::string resp = "submit_sm_resp status=ESME_ROK (0x00000000) message_id=''";
  EXPECT_THAT(FieldDifferences(resp, resp), IsEmpty());
  EXPECT_THAT(
      FieldDifferences(resp, "submit_sm_resp status=ESME_RINVDCS (0x00000104) message_id=''"),
      ElementsAre("status: ESME_ROK (0x00000000) → ESME_RINVDCS (0x00000104)"));
  EXPECT_THAT(FieldDifferences("generic_nack status=ESME_RINVCMDID (0x00000003)", resp),
              ElementsAre("command: generic_nack → submit_sm_resp",
                          "status: ESME_RINVCMDID (0x00000003) → ESME_ROK (0x00000000)",
                          "message_id: (none) → ''"));
  // Text with blanks and an escaped quote, and a TLV that went.
  EXPECT_THAT(FieldDifferences(
                  "deliver_sm esm_class=4 short_message='stat:DELIVRD it\\x27s' tlv 0x0427='\\x02'",
                  "deliver_sm esm_class=4 short_message='stat:UNDELIV it\\x27s'"),
              ElementsAre("short_message: 'stat:DELIVRD it\\x27s' → 'stat:UNDELIV it\\x27s'",
                          "tlv 0x0427: '\\x02' → (none)"));
}

}  // namespace
