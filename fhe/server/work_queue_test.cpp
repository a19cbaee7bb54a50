/*
 * Tests WorkQueue with a Job type that records into a shared Record: a job appends its id and
 * counts a start when its work begins, then waits on a shared gate unless hold is cleared, and may
 * throw. A Job destroyed without having run or been moved from adds to destroyedUnrun, which lets
 * the tests tell dropped jobs from run ones. Each test fills the threads with held jobs, checks
 * what the queue accepted, refused, ran or dropped, then opens the gate and waits with Eventually
 * for the counts to settle.
 */
#include "fhe/server/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fhe/server/test_util.h"

namespace fhe::server {
namespace {

using namespace std::chrono_literals;
using testutil::Eventually;

// What the jobs of one test did, and a gate that holds every job until opened.
struct Record {
  std::mutex mu;
  std::vector<int> ran;  // job ids in the order their work began
  std::atomic<int> destroyedUnrun{0};
  std::promise<void> open;
  // A shared_future lets every worker thread wait on the one set_value of open: opening it once
  // releases all held jobs, and jobs that start later pass straight through.
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> started{0};
};

struct Job {
  int id;
  std::shared_ptr<Record> rec;
  // The flag sits behind a shared_ptr so that a test can keep its own copy and cancel a job after
  // the job has been moved into the queue.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool hold = true;
  bool throws = false;
  bool done = false;

  Job(int id, std::shared_ptr<Record> rec) : id(id), rec(std::move(rec)) {}
  // The source is marked done so that the moved-from shells left behind by TryPush and the queue's
  // deque are not counted in destroyedUnrun.
  Job(Job&& o) noexcept
      : id(o.id), rec(std::move(o.rec)), cancel(std::move(o.cancel)), hold(o.hold), throws(o.throws), done(o.done) {
    o.done = true;  // a moved-from job stands for nothing
  }
  ~Job() {
    if (!done) ++rec->destroyedUnrun;
  }

  bool Cancelled() const { return cancel->load(); }
  void Run() {
    // Set before anything can throw, so a job that began and then threw counts as run, not as
    // destroyed unrun.
    done = true;
    {
      std::lock_guard lock(rec->mu);
      rec->ran.push_back(id);
    }
    ++rec->started;
    if (hold) rec->gate.wait();
    if (throws) throw std::runtime_error("job failed");
  }
};

class WorkQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<Record> rec = std::make_shared<Record>();
};

TEST_F(WorkQueueTest, RunsAtMostOnePerThreadAndRefusesPastTheDepth) {
  WorkQueue<Job> q(2, 2);
  // Two running and two waiting fit, whether or not the threads have taken theirs yet.
  for (int id = 0; id < 4; ++id) EXPECT_FALSE(q.TryPush(Job(id, rec))) << id;
  // TryPush refuses once waiting_.size() >= 2 + (2 - busy_). With no job taken yet the limit is 4;
  // with both taken it is 2 waiting. Either way the fifth job comes back.
  std::optional<Job> refused = q.TryPush(Job(4, rec));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, 4);
  // The refused job never ran, so marking it done keeps the final destroyedUnrun check at 0.
  refused->done = true;

  ASSERT_TRUE(Eventually([&] { return rec->started == 2; }));
  EXPECT_EQ(q.Running(), 2u);
  EXPECT_EQ(q.Waiting(), 2u);
  // This gives a third thread, if one ran wrongly, time to start a job before the count is checked
  // again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec->started, 2) << "a third job ran beside two on two threads";

  rec->open.set_value();
  ASSERT_TRUE(Eventually([&] { return rec->started == 4 && q.Running() == 0; }));
  {
    std::lock_guard lock(rec->mu);
    // Jobs 0 and 1 may begin in either order on two threads, so only the third and fourth places
    // are checked.
    EXPECT_EQ(rec->ran[2], 2) << "jobs start in the order they came";
    EXPECT_EQ(rec->ran[3], 3);
  }
  // Room again once the work is done.
  EXPECT_FALSE(q.TryPush(Job(5, rec)));
  ASSERT_TRUE(Eventually([&] { return rec->started == 5; }));
  EXPECT_EQ(rec->destroyedUnrun, 0);
}

TEST_F(WorkQueueTest, ACancelledJobNeverStarts) {
  WorkQueue<Job> q(2, 4);
  Job first(0, rec), second(1, rec);
  auto firstCancel = first.cancel;
  auto secondCancel = second.cancel;
  first.hold = second.hold = false;
  // TryPush does not look at Cancelled, so this job is still queued and is dropped only when a
  // thread takes it.
  secondCancel->store(true);  // its client left before it was queued
  // Two holders keep both threads busy while the others wait.
  EXPECT_FALSE(q.TryPush(Job(10, rec)));
  EXPECT_FALSE(q.TryPush(Job(11, rec)));
  // The holders must be taken first so that first, second and third wait behind them. Three
  // waiting fit within depth 4.
  ASSERT_TRUE(Eventually([&] { return rec->started == 2; }));
  EXPECT_FALSE(q.TryPush(std::move(first)));
  EXPECT_FALSE(q.TryPush(std::move(second)));
  Job third(2, rec);
  third.hold = false;
  EXPECT_FALSE(q.TryPush(std::move(third)));
  // The drop still happens, because serve checks Cancelled only when a job reaches the front of
  // the queue.
  firstCancel->store(true);  // its client leaves while it waits

  rec->open.set_value();
  ASSERT_TRUE(Eventually([&] { return rec->started == 3 && q.Waiting() == 0 && q.Running() == 0; }));
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->ran, (std::vector<int>{10, 11, 2}));
  // The two drops are first and second. ran holds only the holders and job 2.
  EXPECT_EQ(q.Dropped(), 2u);
  EXPECT_EQ(rec->destroyedUnrun, 2);
}

TEST_F(WorkQueueTest, AThrowingJobLeavesItsThreadServing) {
  WorkQueue<Job> q(2, 4);
  // With the gate open, no job holds. Even if no thread has taken one yet, the limit is 4 + 2, so
  // all six pushes are accepted.
  rec->open.set_value();
  for (int id = 0; id < 6; ++id) {
    Job j(id, rec);
    j.throws = true;
    EXPECT_FALSE(q.TryPush(std::move(j)));
  }
  EXPECT_TRUE(Eventually([&] { return rec->started == 6 && q.Running() == 0; }));
}

TEST_F(WorkQueueTest, DestructionDropsTheWaitingAndWaitsForTheRunning) {
  auto q = std::make_unique<WorkQueue<Job>>(2, 3);
  for (int id = 0; id < 5; ++id) EXPECT_FALSE(q->TryPush(Job(id, rec)));
  ASSERT_TRUE(Eventually([&] { return rec->started == 2; }));
  // The reset runs on another thread because the destructor blocks joining threads whose jobs
  // still wait on the gate.
  auto gone = std::async(std::launch::async, [&] { q.reset(); });
  EXPECT_EQ(gone.wait_for(100ms), std::future_status::timeout) << "destroyed under its running jobs";
  rec->open.set_value();
  gone.get();
  // Only the two jobs taken before destruction started. The three that were waiting were cleared
  // unrun by the destructor.
  EXPECT_EQ(rec->started, 2);
  EXPECT_EQ(rec->destroyedUnrun, 3);
}

}  // namespace
}  // namespace fhe::server
