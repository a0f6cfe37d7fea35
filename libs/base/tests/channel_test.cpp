// The channel between threads: order, many senders, the timed wait and the close.
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace channel_test {
namespace {

using gw::base::Channel;
using gw::base::RecvError;
using namespace std::chrono_literals;

TEST(Channel, ReceivesInTheOrderSent) {
  Channel<int> ch;
  for (int v : {5, 7, 5}) EXPECT_TRUE(ch.send(v));
  EXPECT_EQ(ch.try_recv(), 5);
  // A zero timeout still delivers a value that is already queued, and the repeated 5 shows that
  // equal values are not merged.
  EXPECT_EQ(ch.recv_for(0ms), 7);
  EXPECT_EQ(ch.try_recv(), 5);
  EXPECT_EQ(ch.try_recv(), std::unexpected(RecvError::Empty));
  EXPECT_EQ(ch.recv_for(1ms), std::unexpected(RecvError::Empty));
}

TEST(Channel, CloseRefusesSendsButDeliversWhatWasSent) {
  Channel<int> ch;
  ch.send(1);
  ch.close();
  EXPECT_TRUE(ch.closed());
  EXPECT_FALSE(ch.send(2));
  // The hour is not waited out: the queued 1 comes back at once, and Closed is reported only when
  // nothing is left.
  EXPECT_EQ(ch.recv_for(1h), 1);
  EXPECT_EQ(ch.recv_for(1h), std::unexpected(RecvError::Closed));
  EXPECT_EQ(ch.try_recv(), std::unexpected(RecvError::Closed));
}

TEST(Channel, CloseWakesAWaitingReceiver) {
  Channel<int> ch;
  // Declared after ch, so this thread is joined before the channel it refers to is destroyed.
  std::jthread closer{[&] { ch.close(); }};
  // Without the wake-up this would wait an hour.
  EXPECT_EQ(ch.recv_for(1h), std::unexpected(RecvError::Closed));
}

TEST(Channel, ManySendersLoseNothing) {
  Channel<int> ch;
  {
    // Leaving this scope joins all four threads, so every send is done before the loop below
    // drains until the first Empty.
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t)
      senders.emplace_back([&ch, t] {
        for (int i = 0; i < 1000; ++i) ch.send(t * 1000 + i);
      });
  }
  // Starting at -1 lets sender 0's first value, 0, pass the strict comparison.
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = ch.try_recv()) {
    const int t = *v / 1000;
    EXPECT_GT(*v, last[static_cast<std::size_t>(t)]);  // each sender's values keep their order
    last[static_cast<std::size_t>(t)] = *v;
    ++count;
  }
  EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace channel_test
