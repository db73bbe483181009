// Work posted to the main loop runs in posting order; texts for one target posted back to back
// are handed over together, and anything posted between them splits the batch.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include <shell/main_thread.hpp>

namespace {

using Log = std::vector<std::string>;

void record_batch(void* log, const std::string& target, std::vector<std::string>& texts) {
  std::string line = target + ":";
  for (const auto& t : texts) line += " " + t;
  static_cast<Log*>(log)->push_back(line);
}

void run_posted_work(const Log& log, size_t expected) {
  while (log.size() < expected) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainThread, BatchesOnlyTextsPostedBackToBackForOneTarget) {
  shell::claim_main_thread();
  Log log;
  Log other_log;
  shell::post_batched_to_main(record_batch, &log, "a", "1");
  shell::post_batched_to_main(record_batch, &log, "a", "2");
  shell::post_batched_to_main(record_batch, &log, "b", "3");  // another target
  shell::post_batched_to_main(record_batch, &log, "a", "4");
  shell::post_to_main([&] { log.push_back("work"); });
  shell::post_batched_to_main(record_batch, &log, "a", "5");
  shell::post_batched_to_main(record_batch, &other_log, "a", "6");  // another context
  shell::post_batched_to_main(record_batch, &log, "a", "7");
  run_posted_work(log, 6);
  EXPECT_EQ(log, (Log{"a: 1 2", "b: 3", "a: 4", "work", "a: 5", "a: 7"}));
  EXPECT_EQ(other_log, (Log{"a: 6"}));
}

TEST(MainThread, AFloodIsCutIntoBoundedBatches) {
  Log log;
  for (int i = 0; i < 3000; ++i) shell::post_batched_to_main(record_batch, &log, "a", "x");
  run_posted_work(log, 3);
  ASSERT_EQ(log.size(), 3u);
  size_t texts = 0;
  for (const auto& line : log) texts += (line.size() - 2) / 2;
  EXPECT_EQ(texts, 3000u) << "nothing lost or repeated";
}

}  // namespace
