#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioDecoder.h"

namespace qrvl {

// The decoded blocks of a streamed file around where it plays: a fixed pool
// allocated when the file is loaded, filled by a decoding thread of its own
// and read by the render procedure without a lock. The thread keeps the
// block playing and a few seconds after it (following the loop when one is
// on), one block behind, the loop's first two blocks and the file's first
// two, so that playing, looping, going back to the start and a seek near the
// position never wait.
//
// A block is published to the audio thread by storing its pool slot in the
// block's atomic entry, after its samples are written. A slot is taken back
// by clearing the entry and then waiting until the render call that may
// have read it has returned (the audio thread counts its calls in and out),
// so a slot is never written while the audio thread can read it.
class BlockCache {
public:
    // What the decoding thread reads of its player to choose blocks.
    struct Want {
        std::int64_t pos = 0;  // play position, frames
        bool playing = false;
        bool loop = false;  // a loop is in force, from loopA up to loopB (frames)
        std::int64_t loopA = 0, loopB = 0;
    };

    // Allocates the pool and starts the thread. `name` is what the log
    // calls the file.
    BlockCache(std::shared_ptr<BlockReader> reader, std::int64_t frames, double rate, std::string name,
               std::function<Want()> want);
    // Stops the thread; the audio thread must no longer call in.
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Audio thread: a render call between enter() and leave() may read the
    // blocks find() gives it until leave().
    void enter() { calls_.fetch_add(1, std::memory_order_seq_cst); }
    void leave() { calls_.fetch_add(1, std::memory_order_seq_cst); }
    // Audio thread: block `b`'s samples, left at [0, kStreamBlockFrames) and
    // right after them, or null while it is not decoded.
    const float* find(std::int64_t b) const {
        if (b < 0 || b >= blocks_) return nullptr;
        const std::int32_t slot = where_[std::size_t(b)].load(std::memory_order_seq_cst);
        return slot < 0 ? nullptr : pool_.get() + std::size_t(slot) * 2 * kStreamBlockFrames;
    }

    // Main thread: the position, the loop or the playing flag changed.
    void poke();
    // Every block the thread wants is in, for the position, loop and
    // playing flag as they were at the last poke.
    bool settled() const { return settled_.load(std::memory_order_acquire) == pokes_.load(std::memory_order_acquire); }
    // Heap bytes: the pool, the block table and what the reader keeps.
    std::size_t bytes() const;
    std::int64_t poolBlocks() const { return slots_; }

private:
    void run();
    // The blocks to hold for `w`, most urgent first.
    std::vector<std::int64_t> wanted(const Want& w) const;
    // Decodes `block` into a slot no block of `keep` is in.
    void load(std::int64_t block, const std::vector<std::int64_t>& keep);
    // Returns once no render call that may have seen a cleared entry runs.
    void quiesce() const;

    std::shared_ptr<BlockReader> reader_;
    std::int64_t frames_, blocks_, slots_, ahead_;
    std::string name_;
    std::function<Want()> want_;
    std::unique_ptr<float[]> pool_;                       // slots_ × (left, right) blocks
    std::unique_ptr<std::atomic<std::int32_t>[]> where_;  // each block's slot, −1: not decoded
    std::vector<std::int64_t> held_;                      // each slot's block, −1: free (decoding thread)
    std::atomic<std::uint64_t> calls_ {0};                // odd while a render call runs
    std::atomic<std::uint64_t> pokes_ {1};                // pokes so far
    std::atomic<std::uint64_t> settled_ {0};              // the pokes the thread had seen when nothing was missing
    bool failed_ = false;                                 // a read error was logged (decoding thread)
    std::mutex m_;
    std::condition_variable cv_;
    bool poked_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace qrvl
