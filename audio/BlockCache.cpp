#include "audio/BlockCache.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "platform/Log.h"

namespace qrvl {

namespace {

// While the file plays the thread looks again this often: with seconds
// decoded ahead, the window moves on long before the audio reaches its end.
constexpr auto kLookWhilePlaying = std::chrono::milliseconds(20);
// Stopped, only a seek, a loop or play moves it (each pokes); this is a
// fallback only.
constexpr auto kLookWhileStopped = std::chrono::seconds(1);

}  // namespace

BlockCache::BlockCache(std::shared_ptr<BlockReader> reader, std::int64_t frames, double rate, std::string name,
                       std::function<Want()> want)
    : reader_(std::move(reader)),
      frames_(frames),
      blocks_((frames + kStreamBlockFrames - 1) / kStreamBlockFrames),
      slots_(std::min(streamPoolBlocks(rate), blocks_)),
      ahead_(streamAheadBlocks(rate)),
      name_(std::move(name)),
      want_(std::move(want)),
      pool_(new float[std::size_t(slots_) * 2 * kStreamBlockFrames]()),
      where_(new std::atomic<std::int32_t>[std::size_t(blocks_)]),
      held_(std::size_t(slots_), -1) {
    for (std::int64_t b = 0; b < blocks_; ++b) where_[std::size_t(b)].store(-1, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "qrvl.blocks");
}

BlockCache::~BlockCache() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    reader_->stop.store(true, std::memory_order_relaxed);
    cv_.notify_all();
    thread_.join();
}

void BlockCache::poke() {
    {
        std::lock_guard<std::mutex> lock(m_);
        poked_ = true;
        pokes_.fetch_add(1, std::memory_order_acq_rel);
    }
    cv_.notify_all();
}

std::size_t BlockCache::bytes() const {
    return std::size_t(slots_) * 2 * kStreamBlockFrames * sizeof(float) +
           std::size_t(blocks_) * sizeof(std::atomic<std::int32_t>) + held_.capacity() * sizeof(std::int64_t) +
           reader_->bytes();
}

std::vector<std::int64_t> BlockCache::wanted(const Want& w) const {
    std::vector<std::int64_t> list;
    auto blockOf = [this](std::int64_t frame) {
        return std::clamp<std::int64_t>(frame / kStreamBlockFrames, 0, blocks_ - 1);
    };
    auto add = [&](std::int64_t b) {
        if (b >= 0 && b < blocks_ && std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    };
    const bool loop = w.loop && w.loopB > w.loopA;
    const std::int64_t cur = blockOf(w.pos);
    // Ahead as it will play: past the loop's end comes its start.
    std::int64_t b = cur;
    for (std::int64_t i = 0; i <= ahead_; ++i) {
        add(b);
        if (loop && b == blockOf(w.loopB - 1))
            b = blockOf(w.loopA);
        else if (++b >= blocks_)
            break;
    }
    if (loop) {
        add(blockOf(w.loopA));
        add(blockOf(w.loopA) + 1);
    }
    add(cur - 1);
    add(0);
    add(1);
    return list;
}

void BlockCache::run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        poked_ = false;
        const std::uint64_t seen = pokes_.load(std::memory_order_acquire);
        lock.unlock();
        const Want w = want_();
        const std::vector<std::int64_t> list = wanted(w);
        std::int64_t missing = -1;
        for (std::int64_t b : list)
            if (where_[std::size_t(b)].load(std::memory_order_relaxed) < 0) {
                missing = b;
                break;
            }
        if (missing >= 0) {
            load(missing, list);
            lock.lock();
            continue;
        }
        settled_.store(seen, std::memory_order_release);
        lock.lock();
        cv_.wait_for(lock,
                     w.playing ? std::chrono::duration_cast<std::chrono::milliseconds>(kLookWhilePlaying)
                               : std::chrono::duration_cast<std::chrono::milliseconds>(kLookWhileStopped),
                     [this] { return poked_ || stop_; });
    }
}

void BlockCache::load(std::int64_t block, const std::vector<std::int64_t>& keep) {
    // A free slot, or the one whose block is wanted least (not at all).
    std::size_t slot = 0;
    for (std::size_t s = 0; s < held_.size(); ++s) {
        if (held_[s] < 0 || std::find(keep.begin(), keep.end(), held_[s]) == keep.end()) {
            slot = s;
            if (held_[s] < 0) break;
        }
    }
    if (held_[slot] >= 0) {
        where_[std::size_t(held_[slot])].store(-1, std::memory_order_seq_cst);
        held_[slot] = -1;
        quiesce();
    }
    float* left = pool_.get() + slot * 2 * kStreamBlockFrames;
    std::string error;
    if (!reader_->readBlock(block, left, left + kStreamBlockFrames, error) && !failed_ &&
        !reader_->stop.load(std::memory_order_relaxed)) {
        // The block plays as silence (the reader cleared it); once in the
        // log is enough for a file that went away.
        failed_ = true;
        RefMuteLog("file: can't read " + name_ + " again, it plays silence there: " + error);
    }
    held_[slot] = block;
    where_[std::size_t(block)].store(std::int32_t(slot), std::memory_order_seq_cst);
}

void BlockCache::quiesce() const {
    const std::uint64_t c = calls_.load(std::memory_order_seq_cst);
    if (!(c & 1)) return;
    // A render call lasts well under a millisecond.
    while (calls_.load(std::memory_order_seq_cst) == c) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace qrvl
