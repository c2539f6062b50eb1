#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>

#include "backup/record_pipe.hpp"

namespace pavendor {
namespace {

using backup::PipedRecord;
using backup::RecordPipe;

backup::BackupGroupMembership membership(int index) {
  backup::BackupGroupMembership out;
  out.group_id = "g";
  out.vocabulary_id = std::to_string(index);
  return out;
}

std::string id_of(const PipedRecord& record) {
  return std::get<backup::BackupGroupMembership>(record).vocabulary_id;
}

// The reading runs ahead of the restore by a bounded number of records, and everything arrives
// in order, whatever the two threads' speeds.
TEST(RecordPipe, HandsRecordsOverInOrderAndHoldsABoundedNumber) {
  constexpr int kRecords = 5000;
  RecordPipe pipe;
  std::jthread reading([&] {
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(pipe.put(membership(i)));
    pipe.finish(AppError{ErrorKind::InvalidBackup, "damaged at the end"});
  });
  std::deque<PipedRecord> batch;
  int next = 0;
  while (pipe.take(batch)) {
    EXPECT_LE(batch.size(), RecordPipe::kMaxRecords);
    for (const auto& record : batch) EXPECT_EQ(id_of(record), std::to_string(next++));
  }
  EXPECT_EQ(next, kRecords);
  ASSERT_FALSE(pipe.outcome().ok());
  EXPECT_EQ(pipe.outcome().error().message, "damaged at the end");
}

// A record larger than the whole bound goes through alone instead of waiting for ever, even
// behind fewer records than make a batch.
TEST(RecordPipe, ARecordLargerThanTheBoundStillPasses) {
  RecordPipe pipe;
  db::Note large;
  large.content_text.assign(RecordPipe::kMaxBytes * 2, 'a');
  ASSERT_TRUE(pipe.put(membership(0)));
  std::jthread reading([&] {
    ASSERT_TRUE(pipe.put(std::move(large)));
    ASSERT_TRUE(pipe.put(membership(1)));
    pipe.finish({});
  });
  std::deque<PipedRecord> batch;
  std::size_t taken = 0;
  while (pipe.take(batch)) taken += batch.size();
  EXPECT_EQ(taken, 3u);
  EXPECT_TRUE(pipe.outcome().ok());
}

// A restore that gives up releases a reading that waits on a full pipe, and refuses it anything
// more.
TEST(RecordPipe, AnAbandonedPipeReleasesAWaitingReading) {
  RecordPipe pipe;
  std::size_t accepted = 0;
  bool refused = false;
  std::jthread reading([&] {
    // More than the one batch taken and a full pipe after it can hold.
    for (int i = 0; i < static_cast<int>(RecordPipe::kMaxRecords) * 4; ++i) {
      if (!pipe.put(membership(i))) {
        refused = true;
        break;
      }
      ++accepted;
    }
    pipe.finish({});
  });
  std::deque<PipedRecord> batch;
  ASSERT_TRUE(pipe.take(batch));
  pipe.abandon();
  reading.join();
  EXPECT_TRUE(refused);
  EXPECT_LE(accepted, RecordPipe::kMaxRecords * 2);
}

}  // namespace
}  // namespace pavendor
