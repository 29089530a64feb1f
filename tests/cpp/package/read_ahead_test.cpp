#include "core/package/read_ahead.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quernix::core {
namespace {

// A producer of `count` pieces "0", "1", ... that reuses one buffer, as the ZIP reader does,
// and fails after them when `failAtEnd` is set. `offered` counts the pieces its sink took.
struct Producer {
    int count;
    bool failAtEnd = false;
    int offered = 0;

    uint64_t operator()(const ChunkSink& sink) {
        std::string buffer;
        for (int i = 0; i < count; ++i) {
            buffer = std::to_string(i);
            ++offered;
            if (!sink(buffer.data(), buffer.size())) return 7;
        }
        if (failAtEnd) throw std::runtime_error("damaged");
        return 42;
    }
};

TEST(StreamAhead, DeliversEveryPieceInOrderAndReturnsTheProducersResult) {
    Producer producer{1000};
    std::vector<std::string> seen;
    const uint64_t result = streamAhead(std::ref(producer), [&](const char* data, std::size_t n) {
        seen.emplace_back(data, n);
        return true;
    });
    EXPECT_EQ(result, 42u);
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], std::to_string(i));
}

TEST(StreamAhead, ASinkThatDeclinesStopsTheProducerWithinTheQueuedPieces) {
    Producer producer{100000, true};
    int delivered = 0;
    // The producer's failure lies beyond the point where the sink stopped: it is not reported.
    const uint64_t result =
        streamAhead(std::ref(producer), [&](const char*, std::size_t) { return ++delivered < 3; });
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(result, 7u);
    EXPECT_LE(producer.offered, 3 + 4 + 1);  // the delivered pieces, the queue, the refused one
}

TEST(StreamAhead, AProducerFailureComesAfterThePiecesBeforeIt) {
    Producer producer{50, true};
    int delivered = 0;
    EXPECT_THROW(streamAhead(std::ref(producer),
                             [&](const char*, std::size_t) {
                                 ++delivered;
                                 return true;
                             }),
                 std::runtime_error);
    EXPECT_EQ(delivered, 50);
}

TEST(StreamAhead, ASinkFailureStopsAndJoinsTheProducer) {
    Producer producer{100000};
    int delivered = 0;
    EXPECT_THROW(streamAhead(std::ref(producer),
                             [&](const char*, std::size_t) -> bool {
                                 if (++delivered == 5) throw std::logic_error("sink");
                                 return true;
                             }),
                 std::logic_error);
    EXPECT_LT(producer.offered, 100000);
}

}  // namespace
}  // namespace quernix::core
