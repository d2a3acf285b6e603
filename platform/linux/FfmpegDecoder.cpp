#include "platform/linux/FfmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Log.h"

namespace qrvl {

namespace {

// Where a load failed: before any audio was found, or while reading it.
enum class Stage { NotAFile, Open, Read };

// Frames beyond the container's estimate of the length are collected in
// blocks of this many, so that a short estimate never makes the whole file
// be copied on every growth.
constexpr std::size_t kBlockFrames = 1 << 18;

// The estimate is trusted for reserving memory only up to this many bytes of
// float per byte of file (a 32 kbit/s MP3 expands about 90 times), so that a
// header claiming hours in a small file reserves nothing.
constexpr std::int64_t kMostExpansion = 256;

// A container that states an exact length (PCM in WAV, AIFF or CAF, FLAC's
// stream info, an MP3's frame count, an MP4 sample table) and delivers
// fewer frames than that was cut short or lies. A little slack covers the
// frames that decoders trim at the start and at the end of lossy streams.
constexpr std::int64_t kShortfallSlack = 4096;

std::string describe(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (err && av_strerror(err, text, sizeof text) == 0 && text[0]) return text;
    return "no audio";
}

// Why a file can't be used, in words the user can act on, after its name.
std::string inWords(int err, Stage stage) {
    if (stage == Stage::NotAFile) return "is not a file (a folder, pipe or device)";
    if (err == AVERROR(ENOENT)) return "can't be found (was it moved, renamed or deleted?)";
    if (err == AVERROR(EACCES) || err == AVERROR(EPERM)) return "can't be read: you have no permission to read it";
    if (err == AVERROR(ENOMEM)) return "is too long to load into memory";
    if (err == AVERROR_DECODER_NOT_FOUND) return "uses an audio format this FFmpeg can't decode";
    if (stage == Stage::Open) return "is not an audio file FFmpeg can read";
    return "is damaged or cut short: FFmpeg couldn't read all of its audio";
}

std::string quotedName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return "\u201c" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "\u201d";
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Two channels of decoded samples (float, or 16-bit integers for sources of
// 16 bits or fewer): written straight into the result up to the reserved
// estimate, the rest in blocks added at the end.
template <class T>
class Samples {
public:
    std::int64_t frames() const { return std::int64_t(left_.size()) + extra_; }

    // Room for the expected length, when it is plausible; a failed reserve
    // only means the blocks take everything.
    void expect(std::int64_t frames, bool stereo) {
        try {
            left_.reserve(std::size_t(frames));
            if (stereo) right_.reserve(std::size_t(frames));
        } catch (const std::bad_alloc&) {
            left_ = {};
            right_ = {};
        }
    }

    // Throws std::bad_alloc; the caller turns it into a failed decode. The
    // second channel is null for a one-channel file.
    void append(const T* l, const T* r, std::size_t n) {
        if (extra_ == 0) {
            std::size_t fit = std::min(n, left_.capacity() - left_.size());
            if (r) fit = std::min(fit, right_.capacity() - right_.size());
            if (r && right_.size() != left_.size()) fit = 0;  // the channel count changed on the way
            if (fit > 0) {
                left_.insert(left_.end(), l, l + fit);
                if (r) right_.insert(right_.end(), r, r + fit);
                l += fit;
                if (r) r += fit;
                n -= fit;
            }
        }
        while (n > 0) {
            std::size_t at = std::size_t(extra_ % std::int64_t(kBlockFrames));
            if (at == 0) {
                blocksL_.emplace_back(new T[kBlockFrames]);
                blocksR_.emplace_back(new T[kBlockFrames]);
            }
            std::size_t take = std::min(n, kBlockFrames - at);
            std::memcpy(blocksL_.back().get() + at, l, take * sizeof(T));
            std::memcpy(blocksR_.back().get() + at, r ? r : l, take * sizeof(T));
            l += take;
            if (r) r += take;
            n -= take;
            extra_ += std::int64_t(take);
        }
        stereo_ = stereo_ || r;
    }

    // The result, exactly sized; a file without a second channel leaves
    // `right` empty.
    void moveTo(std::vector<T>& left, std::vector<T>& right) {
        if (stereo_ && right_.size() < left_.size())
            right_.insert(right_.end(), left_.begin() + long(right_.size()), left_.end());
        drain(blocksL_, left_);
        if (stereo_) drain(blocksR_, right_);
        blocksR_.clear();
        if (left_.capacity() - left_.size() > left_.size() / 4) left_.shrink_to_fit();
        left = std::move(left_);
        right.clear();
        if (stereo_) {
            if (right_.capacity() - right_.size() > right_.size() / 4) right_.shrink_to_fit();
            right = std::move(right_);
        }
        *this = Samples {};
    }

private:
    // Frees each block as soon as it is copied.
    void drain(std::vector<std::unique_ptr<T[]>>& blocks, std::vector<T>& to) {
        to.reserve(to.size() + std::size_t(extra_));
        std::int64_t left = extra_;
        for (auto& b : blocks) {
            std::size_t n = std::size_t(std::min<std::int64_t>(left, std::int64_t(kBlockFrames)));
            to.insert(to.end(), b.get(), b.get() + n);
            left -= std::int64_t(n);
            b.reset();
        }
        blocks.clear();
    }

    std::vector<T> left_, right_;
    std::vector<std::unique_ptr<T[]>> blocksL_, blocksR_;
    std::int64_t extra_ = 0;
    bool stereo_ = false;
};

// ---- Streamed sources -------------------------------------------------------

// A block decoded on its own starts decoding at least this many frames and
// packets before the block, and drops what comes out before it: by then a
// lossy decoder's memory of earlier packets (MP3's bit reservoir, overlap
// and synthesis window; Vorbis's long windows) holds what the whole-file
// decode had there. Opus's decoder carries state that only fades (CELT's
// energy prediction, the post-filter): it takes far longer to agree to the
// bit. Every block is checked against the load's decode, so a file for which
// this is not enough is found at load and held whole.
struct Preroll {
    std::int64_t frames;
    std::size_t packets;
};
bool isPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}
Preroll prerollFor(AVCodecID id) {
    // PCM, FLAC and ALAC packets stand alone. (FFmpeg marks most lossy
    // audio codecs intra-only too, so that flag can't tell.)
    if (isPcm(id) || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC) return {0, 0};
    if (id == AV_CODEC_ID_OPUS) return {65536, 3};
    return {16384, 3};
}

// FFmpeg's AAC decoder draws the noise of noise-substituted bands (PNS)
// from a generator that runs from the start of the stream to its end, so a
// block decoded alone differs wherever PNS was used before it: an AAC file
// streams only when every block decoded alone is the load's.
bool aac(AVCodecID id) {
    return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AAC_LATM;
}

// Compressed packets are kept in memory while they take at most this share
// of the frames so far as float stereo (lossy files: 0.03–0.12), or less
// than the floor (a stream's first packets); above that they are read from
// the file again.
constexpr double kMostKeptShare = 0.15;
constexpr std::size_t kKeptFloor = std::size_t(256) << 10;
// Kept packets are copied into chunks of this size, so that nothing is
// moved as they grow and each packet costs only its index entry.
constexpr std::size_t kArenaChunk = std::size_t(1) << 20;
// Packets read from the file come through a window of this many bytes, so
// that the small packets of PCM cost one read a megabyte.
constexpr std::size_t kWindowBytes = std::size_t(1) << 20;
// Packets that carry side data (the first and last of a lossy stream: the
// samples to trim) are kept whole; a stream with more of them is held whole.
constexpr std::size_t kMostSidePackets = 16;
// An AAC file is checked for blocks that do not decode alone once this many
// blocks (4.5 s at 44.1 kHz) are in, and again at the end.
constexpr std::size_t kEarlyCheckBlocks = 12;

// Why a block decoded again is refused (both start alike: a decode that
// went wrong, not a file that can't be read).
const std::string kOtherSamples = "it decodes to other samples than when it was loaded (was it changed?)";
const std::string kOtherLengths = "it decodes to other lengths than when it was loaded (was it changed?)";

// A hash of a block's samples, bit for bit.
struct BlockHash {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    void add(float l, float r) {
        std::uint32_t a, b;
        std::memcpy(&a, &l, 4);
        std::memcpy(&b, &r, 4);
        h = (h ^ (std::uint64_t(a) | std::uint64_t(b) << 32)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
};

// Reads a file through a buffer, for packets that lie one after the other.
class FileWindow {
public:
    FileWindow() = default;
    explicit FileWindow(int fd) : fd_(fd) {}
    FileWindow(FileWindow&& o) noexcept { *this = std::move(o); }
    FileWindow& operator=(FileWindow&& o) noexcept {
        std::swap(fd_, o.fd_);
        std::swap(buf_, o.buf_);
        std::swap(start_, o.start_);
        std::swap(len_, o.len_);
        return *this;
    }
    ~FileWindow() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    // The `size` bytes at `pos`, or null when the file holds fewer there or
    // can't be read.
    const std::uint8_t* at(std::int64_t pos, std::size_t size) {
        if (fd_ < 0 || pos < 0) return nullptr;
        if (pos < start_ || pos + std::int64_t(size) > start_ + std::int64_t(len_)) {
            buf_.resize(std::max(kWindowBytes, size));
            std::size_t got = 0;
            while (got < buf_.size()) {
                const ssize_t n = ::pread(fd_, buf_.data() + got, buf_.size() - got, off_t(pos + std::int64_t(got)));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += std::size_t(n);
            }
            start_ = pos;
            len_ = got;
            if (size > len_) return nullptr;
        }
        return buf_.data() + (pos - start_);
    }
    void release() {
        buf_ = {};
        start_ = 0;
        len_ = 0;
    }
    std::size_t bytes() const { return buf_.capacity(); }

private:
    int fd_ = -1;
    std::vector<std::uint8_t> buf_;
    std::int64_t start_ = 0;
    std::size_t len_ = 0;
};

// Planar float of a decoded frame, first two channels, at the frame's own
// rate: copied as it is when the decoder gives planar float, converted by a
// resampler otherwise (without a change of rate, sample by sample).
class ToFloat {
public:
    ~ToFloat() { av_channel_layout_uninit(&layout_); }
    // The frame's samples in `l` and `r` (null for one channel); the count,
    // or a negative FFmpeg error.
    int convert(const AVFrame* f, const float*& l, const float*& r) {
        const bool stereo = f->ch_layout.nb_channels > 1;
        if (f->format == AV_SAMPLE_FMT_FLTP) {
            l = reinterpret_cast<const float*>(f->extended_data[0]);
            r = stereo ? reinterpret_cast<const float*>(f->extended_data[1]) : nullptr;
            return f->nb_samples;
        }
        if (!swr_ || f->format != format_ || av_channel_layout_compare(&f->ch_layout, &layout_) != 0) {
            SwrContext* s = nullptr;
            const int err = makeResampler(f, f->sample_rate, s);
            if (err < 0) return err;
            swr_.reset(s);
            format_ = f->format;
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &f->ch_layout);
            planes_.resize(std::size_t(f->ch_layout.nb_channels));
            pointers_.resize(planes_.size());
        }
        for (std::size_t c = 0; c < planes_.size(); ++c) {
            if (planes_[c].size() < std::size_t(f->nb_samples)) planes_[c].resize(std::size_t(f->nb_samples));
            pointers_[c] = planes_[c].data();
        }
        const int n = swr_convert(swr_.get(), reinterpret_cast<uint8_t**>(pointers_.data()), f->nb_samples,
                                  const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        l = pointers_[0];
        r = stereo ? pointers_[1] : nullptr;
        return n;
    }

    // A resampler from the frame's format, rate and layout to planar float
    // at `rate` in the same layout, so that no channel is mixed into
    // another. A layout without named channels (a WAV without a channel
    // mask) gets the usual order for its channel count; in and out stay
    // equal.
    static int makeResampler(const AVFrame* f, int rate, SwrContext*& s) {
        AVChannelLayout layout {};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&layout, &f->ch_layout);
        s = nullptr;
        int err = swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout, AVSampleFormat(f->format),
                                      f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (err >= 0) err = swr_init(s);
        if (err < 0) swr_free(&s);
        return err;
    }

private:
    std::unique_ptr<SwrContext, SwrCloser> swr_;
    int format_ = -1;
    AVChannelLayout layout_ {};
    std::vector<std::vector<float>> planes_;
    std::vector<float*> pointers_;
};

// Hands one packet (null: the end of the stream) to the decoder and gives
// every frame that comes out to `take`, the same way at load and when a
// block is decoded again, so that both see the same frames after the same
// packets. False when `take` refuses a frame.
template <class Take>
bool feed(AVCodecContext* codec, AVPacket* packet, AVFrame* frame, int& lastError, Take&& take) {
    auto receive = [&] {
        for (;;) {
            const int err = avcodec_receive_frame(codec, frame);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
            if (err < 0) {
                lastError = err;
                return true;
            }
            const bool ok = take(frame);
            av_frame_unref(frame);
            if (!ok) return false;
        }
    };
    int err = avcodec_send_packet(codec, packet);
    // The decoder is full: take its frames, then hand the packet over again
    // (a few times at most, so that a stuck decoder cannot hang the load).
    for (int tries = 0; err == AVERROR(EAGAIN) && tries < 64; ++tries) {
        if (!receive()) return false;
        err = avcodec_send_packet(codec, packet);
    }
    // A damaged packet is skipped, as players do; the rest of the file
    // still plays.
    if (err < 0 && packet) lastError = err;
    return receive();
}

// One packet of the stream, as the load gave it to the decoder.
struct PacketEntry {
    std::int64_t pos;    // in the file; −1 unknown
    std::int64_t first;  // frames the decoder had given before this packet went in
    std::int64_t pts, dts, duration;
    std::int32_t size;
    std::int32_t flags;
    std::int32_t chunk;   // the kept copy, or −1
    std::int32_t offset;  // where in its chunk
};

// Decodes blocks of a file again: BlockReader on FFmpeg. Filled by the load
// pass (note() for every packet, finish() at the end); read by the player's
// decoding thread afterwards.
class Blocks final : public BlockReader {
public:
    Blocks(const AVCodec* codec, const AVStream* st, FileWindow file)
        : codec_(codec),
          timeBase_(st->time_base),
          preroll_(prerollFor(st->codecpar->codec_id)),
          window_(std::move(file)) {
        par_ = avcodec_parameters_alloc();
        if (par_) avcodec_parameters_copy(par_, st->codecpar);
    }
    ~Blocks() override {
        for (auto& s : side_) av_packet_free(&s.second);
        avcodec_parameters_free(&par_);
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    // At load: `p` goes to the decoder after `first` frames came out. False
    // when the stream can no longer be streamed (the caller then holds it
    // whole).
    bool note(const AVPacket* p, std::int64_t first) {
        PacketEntry e {p->pos, first, p->pts, p->dts, p->duration, p->size, p->flags, -1, 0};
        if (p->side_data_elems > 0) {
            if (side_.size() >= kMostSidePackets) return false;
            AVPacket* copy = av_packet_clone(p);
            if (!copy) throw std::bad_alloc();
            side_.emplace_back(entries_.size(), copy);
        } else if (keep_) {
            keep(e, p);
        }
        // Read back at once, while the file is in the page cache: packets
        // whose bytes are not where the demuxer says can't come from the
        // file later.
        if (fileOk_ && !p->side_data_elems) {
            const std::uint8_t* there = window_.at(e.pos, std::size_t(e.size));
            fileOk_ = there && std::memcmp(there, p->data, std::size_t(e.size)) == 0;
        }
        entries_.push_back(e);
        return keep_ || fileOk_;
    }

    // At load: the decoder gave `frames` frames of float in all, `drained`
    // of them before it was told that the stream ended; `hashes` has the
    // hash of every block.
    void finish(std::int64_t frames, std::int64_t drained, std::vector<std::uint64_t> hashes) {
        frames_ = frames;
        drained_ = drained;
        hashes_ = std::move(hashes);
        entries_.shrink_to_fit();
        window_.release();
        if (keep_) window_ = FileWindow();  // closes the file: nothing is read from it
    }

    bool readBlock(std::int64_t block, float* left, float* right, std::string& error) override {
        return read(block, left, right, error, How::OrFromStart);
    }

    // How read() decodes a block: carrying on from the block before it when
    // it can, or from a few packets before it; when that gives other
    // samples than the load, once more from the start of the file (slow,
    // but exact), or not (`Alone`, a fresh decoder: what the load checks).
    enum class How { OrFromStart, Once, Alone };
    bool read(std::int64_t block, float* left, float* right, std::string& error, How how) {
        const std::int64_t from = block * kStreamBlockFrames;
        if (block < 0 || from >= frames_ || std::size_t(block) >= hashes_.size()) {
            error = "no such block";
            return false;
        }
        const std::int64_t to = std::min(frames_, from + kStreamBlockFrames);
        const std::size_t n = std::size_t(to - from);
        if (how == How::Alone) live_.reset();
        bool ok = false;
        for (bool fromStart : {false, true}) {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            try {
                ok = decode(from, to, left, right, error, fromStart);
            } catch (const std::bad_alloc&) {
                error = "out of memory";
                ok = false;
            }
            if (ok) {
                BlockHash h;
                for (std::size_t i = 0; i < n; ++i) h.add(left[i], right[i]);
                ok = h.h == hashes_[std::size_t(block)];
                if (!ok) error = kOtherSamples;
            }
            if (ok || how != How::OrFromStart || !error.starts_with(kOtherSamples.substr(0, 13))) break;
            live_.reset();
        }
        window_.release();
        if (!ok) {
            live_.reset();
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
        }
        return ok;
    }

    std::size_t bytes() const override {
        std::size_t b =
            entries_.capacity() * sizeof(PacketEntry) + hashes_.capacity() * sizeof(std::uint64_t) + window_.bytes();
        for (const auto& c : chunks_) b += c.capacity();
        for (const auto& s : side_) b += std::size_t(s.second->size);
        return b;
    }

    // At load: whether the blocks finished so far (their hashes in
    // `hashes`) decode alone as the load decoded them; what finish() checks
    // at the end, early.
    bool aloneSoFar(const std::vector<std::uint64_t>& hashes) {
        if (entries_.empty()) return true;
        frames_ = entries_.back().first;  // every frame before the last packet noted
        hashes_ = hashes;
        std::vector<float> l(kStreamBlockFrames), r(kStreamBlockFrames);
        bool ok = true;
        std::string error;
        for (std::int64_t b = 1; ok && (b + 1) * kStreamBlockFrames <= frames_ && std::size_t(b) < hashes_.size(); ++b)
            ok = read(b, l.data(), r.data(), error, How::Alone);
        frames_ = 0;
        hashes_.clear();
        live_.reset();
        return ok;
    }

private:
    // Copies the packet's bytes into the chunks, or gives up keeping them
    // when they grow too large for memory.
    void keep(PacketEntry& e, const AVPacket* p) {
        const std::size_t size = std::size_t(p->size);
        keptBytes_ += size;
        // Judged on the frames so far: a lossless stream gives up after the
        // floor, not once it has kept a share of the whole file.
        const double share = kMostKeptShare * 2 * sizeof(float) * double(e.first);
        if (keptBytes_ > kKeptFloor && double(keptBytes_) > share) {
            keep_ = false;
            chunks_ = {};
            for (auto& x : entries_) x.chunk = -1;
            return;
        }
        if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < size) {
            chunks_.emplace_back();
            chunks_.back().reserve(std::max(kArenaChunk, size));
        }
        e.chunk = std::int32_t(chunks_.size() - 1);
        e.offset = std::int32_t(chunks_.back().size());
        chunks_.back().insert(chunks_.back().end(), p->data, p->data + size);
    }

    // The frames the decoder had given before packet `j` went in (`j` one
    // past the packets: before the end was announced; two past: all).
    std::int64_t firstOf(std::size_t j) const {
        return j < entries_.size() ? entries_[j].first : j == entries_.size() ? drained_ : frames_;
    }

    // Packet `j` as the load gave it to the decoder, or null with `error`.
    AVPacket* packet(std::size_t j, AVPacket* into, std::string& error) {
        av_packet_unref(into);
        for (const auto& s : side_)
            if (s.first == j) {
                if (av_packet_ref(into, s.second) < 0) throw std::bad_alloc();
                return into;
            }
        const PacketEntry& e = entries_[j];
        const std::uint8_t* data =
            e.chunk >= 0 ? chunks_[std::size_t(e.chunk)].data() + e.offset : window_.at(e.pos, std::size_t(e.size));
        if (!data) {
            error = "it can't be read any more, or is shorter than when it was loaded";
            return nullptr;
        }
        if (av_new_packet(into, e.size) < 0) throw std::bad_alloc();
        std::memcpy(into->data, data, std::size_t(e.size));
        into->pts = e.pts;
        into->dts = e.dts;
        into->duration = e.duration;
        into->flags = e.flags;
        return into;
    }

    // A decoder part-way through the stream: where the last block left it.
    struct Live {
        std::unique_ptr<AVCodecContext, CodecCloser> codec;
        std::unique_ptr<AVFrame, FrameCloser> frame {av_frame_alloc()};
        std::unique_ptr<AVPacket, PacketCloser> pkt {av_packet_alloc()};
        ToFloat conv;
        std::size_t next = 0;               // the next packet to send
        std::int64_t until = -1;            // the frame the last block ended before
        std::vector<float> carryL, carryR;  // what the last packet gave from `until` on
    };

    // A decoder of its own, opened as the load's was.
    bool open(std::string& error) {
        live_ = std::make_unique<Live>();
        live_->codec.reset(avcodec_alloc_context3(codec_));
        if (!live_->codec || !live_->frame || !live_->pkt || !par_) throw std::bad_alloc();
        int err = avcodec_parameters_to_context(live_->codec.get(), par_);
        live_->codec->pkt_timebase = timeBase_;
        if (err >= 0) err = avcodec_open2(live_->codec.get(), codec_, nullptr);
        if (err >= 0) return true;
        live_.reset();
        error = "FFmpeg can't decode it again (" + describe(err) + ")";
        return false;
    }

    // Frames [from, to) into `left` and `right`. The block right after the
    // last one carries on with the same decoder, as the whole-file decode
    // did; any other starts a decoder of its own a few packets before it, or
    // at the first packet (`fromStart`).
    bool decode(std::int64_t from, std::int64_t to, float* left, float* right, std::string& error, bool fromStart) {
        const std::size_t packets = entries_.size();
        // The last packet whose frames start at or before `from` (the end
        // of the stream counts as one more).
        std::size_t lo = 0, hi = packets + 1;  // firstOf(lo) <= from < firstOf(hi)
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (firstOf(mid) <= from ? lo : hi) = mid;
        }
        const std::size_t target = lo;
        std::size_t j = target;
        if (fromStart) {
            j = 0;
            if (!open(error)) return false;
        } else if (live_ && live_->until == from) {
            const std::size_t n = std::min(live_->carryL.size(), std::size_t(to - from));
            std::copy_n(live_->carryL.begin(), n, left);
            std::copy_n(live_->carryR.begin(), n, right);
            j = live_->next;
        } else {
            while (j > 0 && (target - j < preroll_.packets || firstOf(target) - firstOf(j) < preroll_.frames)) --j;
            if (!open(error)) return false;
        }
        Live& d = *live_;
        d.until = -1;
        d.carryL.clear();
        d.carryR.clear();
        int lastError = 0;
        for (; j <= packets; ++j) {
            if (stop.load(std::memory_order_relaxed)) {
                error = "the player is going";
                return live_.reset(), false;
            }
            std::int64_t at = firstOf(j);
            AVPacket* p = nullptr;
            if (j < packets && !(p = packet(j, d.pkt.get(), error))) return live_.reset(), false;
            bool converted = true;
            feed(d.codec.get(), p, d.frame.get(), lastError, [&](const AVFrame* f) {
                if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return true;
                const float *l = nullptr, *r = nullptr;
                const int n = d.conv.convert(f, l, r);
                if (n < 0) return converted = false;
                // What the preroll gives before the block is dropped; what
                // the block's last packet gives after it is kept for the
                // next block.
                for (std::int64_t i = std::max(at, from); i < std::min(at + n, to); ++i) {
                    left[i - from] = l[i - at];
                    right[i - from] = r ? r[i - at] : l[i - at];
                }
                if (j >= target)
                    for (std::int64_t i = std::max(at, to); i < at + n; ++i) {
                        d.carryL.push_back(l[i - at]);
                        d.carryR.push_back(r ? r[i - at] : l[i - at]);
                    }
                at += n;
                return true;
            });
            if (!converted) {
                error = "FFmpeg can't convert its samples again";
                return live_.reset(), false;
            }
            // From the block's first packet on, each packet must give what
            // it gave at load, or the samples would land in the wrong place.
            if (j >= target && at != firstOf(j + 1)) {
                error = kOtherLengths;
                return live_.reset(), false;
            }
            if (firstOf(j + 1) >= to) break;
        }
        d.next = j + 1;
        d.until = to;
        return true;
    }

    const AVCodec* codec_;
    AVCodecParameters* par_ = nullptr;
    AVRational timeBase_;
    Preroll preroll_;
    std::vector<PacketEntry> entries_;
    std::vector<std::vector<std::uint8_t>> chunks_;
    std::vector<std::pair<std::size_t, AVPacket*>> side_;
    std::vector<std::uint64_t> hashes_;
    FileWindow window_;
    std::int64_t frames_ = 0, drained_ = 0;
    std::size_t keptBytes_ = 0;
    bool keep_ = true, fileOk_ = true;
    std::unique_ptr<Live> live_;
};

// ---- Decoded copies ----------------------------------------------------------

// A long file whose blocks can't be decoded again alone (AAC with noise
// substitution, a stream that changes its format) is decoded once at load
// into a file of its own in the user's cache: unnamed, so that it goes away
// with the descriptor, whatever happens to the program. Block b of it holds
// the block's left samples, then its right ones, kStreamBlockFrames each
// (the last block padded with silence).
constexpr std::size_t kCopyBlockBytes = std::size_t(2 * kStreamBlockFrames) * sizeof(float);

std::string copiesDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base = cache && *cache == '/' ? cache : home && *home ? std::string(home) + "/.cache" : "";
    return base.empty() ? "" : base + "/tessaway-quorvel";
}

// A descriptor of a new unnamed file there, or -1 with `error` set.
int openCopy(std::string& error) {
    const std::string dir = copiesDir();
    if (dir.empty()) {
        error = "no home directory";
        return -1;
    }
    ::mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = dir + "/decoded-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) error = "can't make a file in " + dir + ": " + std::strerror(errno);
    return fd;
}

// Runs pread or pwrite until all `size` bytes are through; false on an
// error or at the end of the file.
template <class Op, class Byte>
bool wholly(Op op, int fd, Byte* p, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = op(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
        at += off_t(n);
    }
    return true;
}

bool pwriteAll(int fd, const void* data, std::size_t size, off_t at) {
    return wholly(::pwrite, fd, static_cast<const unsigned char*>(data), size, at);
}

bool preadAll(int fd, void* data, std::size_t size, off_t at) {
    return wholly(::pread, fd, static_cast<unsigned char*>(data), size, at);
}

// Reads the blocks of a decoded copy: the samples the load decoded, as they
// were.
class CopyReader final : public BlockReader {
public:
    CopyReader(int fd, std::int64_t frames) : fd_(fd), frames_(frames) {}
    ~CopyReader() override { ::close(fd_); }
    CopyReader(const CopyReader&) = delete;
    CopyReader& operator=(const CopyReader&) = delete;

    bool readBlock(std::int64_t block, float* left, float* right, std::string& error) override {
        const std::int64_t from = block * kStreamBlockFrames;
        const std::size_t n = std::size_t(std::clamp<std::int64_t>(frames_ - from, 0, kStreamBlockFrames));
        const off_t at = off_t(block) * off_t(kCopyBlockBytes);
        if (block >= 0 && n > 0 && preadAll(fd_, left, n * sizeof(float), at) &&
            preadAll(fd_, right, n * sizeof(float), at + off_t(kStreamBlockFrames * sizeof(float))))
            return true;
        error = std::string("its decoded copy can't be read: ") + (n > 0 ? std::strerror(errno) : "no such block");
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return false;
    }
    std::size_t bytes() const override { return 0; }

private:
    int fd_;
    std::int64_t frames_;
};

bool is16Bit(int format) {
    return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_U8 ||
           format == AV_SAMPLE_FMT_U8P;
}

class Decode {
public:
    Decode(DecodedAudio& out, bool mayStream, bool check) : out_(out), mayStream_(mayStream), check_(check) {}
    // The load gave up streaming the file (its format changes on the way,
    // its blocks do not decode alone to the same samples): decode it again
    // to be held whole.
    bool wantsWhole() const { return whole_; }
    // A long file held whole goes to a decoded copy on disk (see
    // CopyReader) rather than into memory.
    void copyLong() { copy_ = true; }
    // Writing the decoded copy failed: decode it again into memory.
    bool wantsMemory() const { return copyFailed_; }
    ~Decode() {
        av_channel_layout_uninit(&swrLayout_);
        av_channel_layout_uninit(&streamLayout_);
        if (copyFd_ >= 0) ::close(copyFd_);
    }
    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    bool run(const std::string& path) {
        // A pipe or a device named like an audio file would block the main
        // thread in open() or read forever.
        path_ = path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return fail(AVERROR(errno), Stage::Open);
        if (!S_ISREG(st.st_mode)) return fail(AVERROR(EINVAL), Stage::NotAFile);
        fileSize_ = std::int64_t(st.st_size);
        // Opened before FFmpeg opens it: what FFmpeg reads is checked against
        // this descriptor, which a streamed file keeps.
        const int fd = mayStream_ ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        FileWindow own(fd);

        AVFormatContext* raw = nullptr;
        int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
        if (err < 0) return fail(err, Stage::Open);
        fmt_.reset(raw);
        err = avformat_find_stream_info(fmt_.get(), nullptr);
        if (err < 0) return fail(err, Stage::Open);

        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(fmt_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0) return fail(stream_, Stage::Open);
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (int(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;
        AVStream* st0 = fmt_->streams[stream_];

        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) return fail(AVERROR(ENOMEM), Stage::Open);
        err = avcodec_parameters_to_context(codec_.get(), st0->codecpar);
        if (err < 0) return fail(err, Stage::Open);
        codec_->pkt_timebase = st0->time_base;
        err = avcodec_open2(codec_.get(), codec, nullptr);
        if (err < 0) return fail(err, Stage::Open);

        if (!rateFits(st0->codecpar->sample_rate)) return false;
        // What the decoder says it will give decides the storage; a stream
        // that turns wider on the way is widened then.
        narrow_ = is16Bit(codec_->sample_fmt);
        const std::int64_t expected = expectedFrames(st0);
        streaming_ =
            mayStream_ && !narrow_ && (expected == 0 || expected >= leastStreamedFrames(st0->codecpar->sample_rate));
        if (streaming_)
            blocks_ = std::make_unique<Blocks>(codec, st0, std::move(own));
        else if (narrow_)
            samples16_.expect(expected, st0->codecpar->ch_layout.nb_channels > 1);
        else
            samples_.expect(copy_ ? std::min(expected, leastStreamedFrames(st0->codecpar->sample_rate)) : expected,
                            st0->codecpar->ch_layout.nb_channels > 1);

        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return fail(AVERROR(ENOMEM), Stage::Read);

        try {
            if (!readAll()) return false;
            if (frames() == 0) return fail(lastError_ ? lastError_ : 0, Stage::Read);
            if (cutShort(st0)) {
                RefMuteLog("file: " + path + " ends after " + std::to_string(frames()) +
                           " frames, its header promises more");
                return fail(0, Stage::Read);
            }
            if (streaming_) {
                if (!finishStream()) return false;
            } else if (copyFd_ >= 0) {
                if (!finishCopy()) return false;
            } else if (narrow_) {
                samples16_.moveTo(out_.left16, out_.right16);
            } else {
                samples_.moveTo(out_.left, out_.right);
            }
        } catch (const std::bad_alloc&) {
            return fail(AVERROR(ENOMEM), Stage::Read);
        }
        out_.frames = streaming_ ? streamFrames_ : out_.reader ? copyFrames_
                                                 : std::int64_t(narrow_ ? out_.left16.size() : out_.left.size());
        out_.rate = rate_;
        out_.error.clear();
        return true;
    }

private:
    // The user reads the file's name and the reason in words; the log keeps
    // FFmpeg's own text for `err`.
    bool fail(int err, Stage stage) { return failWith(inWords(err, stage), describe(err)); }
    // `why` follows the file's name ("is longer than 3 hours").
    bool failWith(const std::string& why, const std::string& detail = {}) {
        RefMuteLog("file: can't decode " + path_ + ": " + why + (detail.empty() ? "" : " (" + detail + ")"));
        // Assigned, not cleared: a failed load gives its memory back.
        out_.left = std::vector<float>();
        out_.right = std::vector<float>();
        out_.left16 = std::vector<std::int16_t>();
        out_.right16 = std::vector<std::int16_t>();
        out_.reader.reset();
        out_.frames = 0;
        out_.rate = 0;
        out_.error = quotedName(path_) + " " + why;
        return false;
    }

    std::int64_t frames() const {
        return streaming_ ? streamFrames_ : narrow_ ? samples16_.frames() : copyFd_ >= 0 ? copyFrames_ : samples_.frames();
    }

    // Gives up streaming; run() returns false and decode() starts again.
    bool holdWhole(const std::string& why) {
        RefMuteLog("file: " + path_ + " is held whole: " + why);
        whole_ = true;
        return false;
    }

    // A streamed frame is not kept: it is counted, and hashed into its block
    // so that decoding the block again can be checked. False when the file
    // turns out not to stream.
    bool put(const float* l, const float* r, std::size_t n) {
        if (!streaming_) {
            if (copyFd_ >= 0) return putCopy(l, r, n);
            samples_.append(l, r, n);
            if (copy_ && samples_.frames() >= leastStreamedFrames(rate_)) return startCopy();
            return true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            hash_.add(l[i], r ? r[i] : l[i]);
            if (++inBlock_ == kStreamBlockFrames) {
                hashes_.push_back(hash_.h);
                hash_ = BlockHash {};
                inBlock_ = 0;
                // An AAC file that uses noise substitution shows it within
                // its first seconds, mostly: found then, it is decoded whole
                // without decoding the rest of it twice.
                if (check_ && hashes_.size() == kEarlyCheckBlocks && aac(codec_->codec_id) &&
                    !blocks_->aloneSoFar(hashes_))
                    return holdWhole("its first blocks decoded on their own differ");
            }
        }
        streamFrames_ += std::int64_t(n);
        return true;
    }

    // The end of a streamed load: the reader goes out once a few blocks
    // across the file, decoded on their own, came out as the load decoded
    // them.
    bool finishStream() {
        if (streamFrames_ < leastStreamedFrames(rate_)) return holdWhole("it is short");
        if (inBlock_ > 0) hashes_.push_back(hash_.h);
        blocks_->finish(streamFrames_, drained_, std::move(hashes_));
        const std::int64_t count = (streamFrames_ + kStreamBlockFrames - 1) / kStreamBlockFrames;
        std::vector<std::int64_t> probes;
        if (check_) probes = {count / 4, count / 2, 3 * count / 4, count - 1};
        // AAC's noise generator (see aac()) makes a block differ only
        // where noise substitution is used, wherever that is: every block is
        // checked. Files without it (most at high rates) stream.
        if (check_ && aac(codec_->codec_id))
            for (std::int64_t b = 0; b < count; ++b) probes.push_back(b);
        std::vector<float> l(kStreamBlockFrames), r(kStreamBlockFrames);
        for (std::int64_t b : probes) {
            std::string error;
            if (!blocks_->read(b, l.data(), r.data(), error, Blocks::How::Alone))
                return holdWhole("block " + std::to_string(b) + " decoded on its own differs: " + error);
        }
        out_.reader = std::move(blocks_);
        return true;
    }

    // The file is long: what it decoded to so far moves to a decoded copy,
    // and the rest goes there as it comes. Where no copy can be made, the
    // file stays in memory.
    bool startCopy() {
        copy_ = false;
        std::string error;
        copyFd_ = openCopy(error);
        if (copyFd_ < 0) {
            RefMuteLog("file: " + path_ + " is held in memory: " + error);
            return true;
        }
        std::vector<float> l, r;
        samples_.moveTo(l, r);
        copyBlock_.assign(kCopyBlockBytes / sizeof(float), 0.0f);
        return putCopy(l.data(), r.empty() ? nullptr : r.data(), l.size());
    }

    bool putCopy(const float* l, const float* r, std::size_t n) {
        while (n > 0) {
            const std::size_t at = std::size_t(copyFrames_ % kStreamBlockFrames);
            const std::size_t take = std::min(n, std::size_t(kStreamBlockFrames) - at);
            std::memcpy(copyBlock_.data() + at, l, take * sizeof(float));
            std::memcpy(copyBlock_.data() + kStreamBlockFrames + at, r ? r : l, take * sizeof(float));
            l += take;
            if (r) r += take;
            n -= take;
            copyFrames_ += std::int64_t(take);
            if (copyFrames_ % kStreamBlockFrames == 0 && !writeCopyBlock()) return false;
        }
        return true;
    }

    // Writes the block being filled, at its place.
    bool writeCopyBlock() {
        const std::int64_t block = (copyFrames_ - 1) / kStreamBlockFrames;
        if (pwriteAll(copyFd_, copyBlock_.data(), kCopyBlockBytes, off_t(block) * off_t(kCopyBlockBytes))) return true;
        RefMuteLog("file: " + path_ + " is held in memory: can't write its decoded copy in " + copiesDir() + ": " +
                   std::strerror(errno));
        copyFailed_ = true;
        return false;
    }

    bool finishCopy() {
        const std::size_t at = std::size_t(copyFrames_ % kStreamBlockFrames);
        if (at > 0) {
            std::fill(copyBlock_.begin() + long(at), copyBlock_.begin() + kStreamBlockFrames, 0.0f);
            std::fill(copyBlock_.begin() + kStreamBlockFrames + long(at), copyBlock_.end(), 0.0f);
            if (!writeCopyBlock()) return false;
        }
        copyBlock_ = {};
        out_.reader = std::make_shared<CopyReader>(copyFd_, copyFrames_);
        copyFd_ = -1;
        RefMuteLog("file: " + path_ + " plays from a decoded copy in " + copiesDir());
        return true;
    }

    bool rateFits(double rate) {
        if (rate >= kLeastFileRate && rate <= kMostFileRate) return true;
        RefMuteLog("file: " + path_ + " claims a sample rate of " + std::to_string(std::llround(rate)) + " Hz");
        return failWith("has a sample rate this program can't play (" + std::to_string(std::llround(rate)) + " Hz)");
    }

    // A file that decodes to more than the players hold is refused as soon
    // as it gets there, so that a small file of hours of silence never takes
    // the memory first.
    bool fits(std::size_t more) {
        const std::int64_t most = std::min(kMostFileFrames, std::int64_t(kMostFileSeconds * rate_));
        if (frames() + std::int64_t(more) <= most) return true;
        RefMuteLog("file: " + path_ + " decodes to more than " + std::to_string(most) + " frames");
        if (std::int64_t(kMostFileSeconds * rate_) <= kMostFileFrames) return failWith("is longer than 3 hours");
        return failWith("is too long for its sample rate");
    }

    bool readAll() {
        auto take = [this](const AVFrame* f) { return this->take(f); };
        for (;;) {
            int err = av_read_frame(fmt_.get(), packet_.get());
            if (err == AVERROR_EOF) break;
            if (err < 0) return fail(err, Stage::Read);
            bool ok = true;
            if (packet_->stream_index == stream_) {
                if (streaming_ && !blocks_->note(packet_.get(), frames()))
                    ok = holdWhole("its packets are too large to keep and not where the file has them");
                ok = ok && feed(codec_.get(), packet_.get(), frame_.get(), lastError_, take);
            }
            av_packet_unref(packet_.get());
            if (!ok) return false;
        }
        drained_ = frames();
        if (!feed(codec_.get(), nullptr, frame_.get(), lastError_, take)) return false;  // drain the decoder
        return flushResampler();
    }

    bool take(const AVFrame* f) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return true;
        if (rate_ == 0) {
            if (!rateFits(f->sample_rate)) return false;
            rate_ = f->sample_rate;
        }
        if (!fits(std::size_t(f->nb_samples) + 64)) return false;
        const bool stereo = f->ch_layout.nb_channels > 1;
        // A block decoded again is converted on its own: that gives the same
        // samples only while the format, layout and rate stay as they began.
        if (streaming_) {
            if (streamFormat_ < 0) {
                streamFormat_ = f->format;
                av_channel_layout_copy(&streamLayout_, &f->ch_layout);
            } else if (f->format != streamFormat_ || av_channel_layout_compare(&f->ch_layout, &streamLayout_) != 0) {
                return holdWhole("its sample format or channels change on the way");
            }
            if (f->sample_rate != rate_) return holdWhole("its sample rate changes on the way");
        }
        if (narrow_) {
            if (is16Bit(f->format) && f->sample_rate == rate_) return take16(f);
            widen();
        }
        // Planar float at the stream's rate is what MP3 and AAC decoders
        // give: copy it as it is.
        if (f->format == AV_SAMPLE_FMT_FLTP && f->sample_rate == rate_ && !swr_) {
            return put(reinterpret_cast<const float*>(f->extended_data[0]),
                       stereo ? reinterpret_cast<const float*>(f->extended_data[1]) : nullptr,
                       std::size_t(f->nb_samples));
        }
        if (!resamplerFor(f)) return false;
        int room = swr_get_out_samples(swr_.get(), f->nb_samples);
        if (room < 0) return fail(room, Stage::Read);
        float** planes = planesFor(room);
        int n = swr_convert(swr_.get(), reinterpret_cast<uint8_t**>(planes), room,
                            const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (n < 0) return fail(n, Stage::Read);
        return put(planes[0], swrChannels_ > 1 ? planes[1] : nullptr, std::size_t(n));
    }

    // 16-bit and 8-bit frames as 16-bit samples: the same values FFmpeg's
    // conversion to float would give, times 32768.
    bool take16(const AVFrame* f) {
        const int channels = f->ch_layout.nb_channels;
        const std::size_t n = std::size_t(f->nb_samples);
        const bool stereo = channels > 1;
        const bool planar = f->format == AV_SAMPLE_FMT_S16P || f->format == AV_SAMPLE_FMT_U8P;
        if (f->format == AV_SAMPLE_FMT_S16P) {
            samples16_.append(reinterpret_cast<const std::int16_t*>(f->extended_data[0]),
                              stereo ? reinterpret_cast<const std::int16_t*>(f->extended_data[1]) : nullptr, n);
            return true;
        }
        for (auto& c : scratch16_)
            if (c.size() < n) c.resize(n);
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            std::int16_t* to = scratch16_[std::size_t(c)].data();
            const int step = planar ? 1 : channels;
            const std::size_t from = planar ? 0 : std::size_t(c);
            if (f->format == AV_SAMPLE_FMT_S16) {
                const auto* in = reinterpret_cast<const std::int16_t*>(f->extended_data[0]) + from;
                for (std::size_t i = 0; i < n; ++i) to[i] = in[i * std::size_t(step)];
            } else {
                const std::uint8_t* in = f->extended_data[planar ? c : 0] + from;
                for (std::size_t i = 0; i < n; ++i) to[i] = std::int16_t((int(in[i * std::size_t(step)]) - 128) * 256);
            }
        }
        samples16_.append(scratch16_[0].data(), stereo ? scratch16_[1].data() : nullptr, n);
        return true;
    }

    // The stream stopped being 16-bit (or changed its rate) on the way: what
    // was held so far moves to float, and float it stays.
    void widen() {
        narrow_ = false;
        std::vector<std::int16_t> l, r;
        samples16_.moveTo(l, r);
        std::vector<float> fl, fr;
        constexpr std::size_t kChunk = 1 << 16;
        for (std::size_t at = 0; at < l.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, l.size() - at);
            fl.resize(n);
            fr.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                fl[i] = float(l[at + i]) * (1.0f / 32768.0f);
                if (!r.empty()) fr[i] = float(r[at + i]) * (1.0f / 32768.0f);
            }
            samples_.append(fl.data(), r.empty() ? nullptr : fr.data(), n);
        }
    }

    // A resampler from the frame's format, rate and layout to planar float at
    // the file's rate in the same layout, so that no channel is mixed into
    // another. Made again when a stream changes its format on the way.
    bool resamplerFor(const AVFrame* f) {
        if (swr_ && f->format == swrFormat_ && f->sample_rate == swrRate_ &&
            av_channel_layout_compare(&f->ch_layout, &swrLayout_) == 0)
            return true;
        if (swr_ && !flushResampler()) return false;
        SwrContext* s = nullptr;
        const int err = ToFloat::makeResampler(f, int(rate_), s);
        if (err < 0) return fail(err, Stage::Read);
        swr_.reset(s);
        swrFormat_ = f->format;
        swrRate_ = f->sample_rate;
        av_channel_layout_uninit(&swrLayout_);
        av_channel_layout_copy(&swrLayout_, &f->ch_layout);
        swrChannels_ = f->ch_layout.nb_channels;
        return true;
    }

    // What a rate change left inside the resampler.
    bool flushResampler() {
        if (!swr_) return true;
        for (;;) {
            int room = swr_get_out_samples(swr_.get(), 0);
            if (room <= 0) return true;
            float** planes = planesFor(room);
            int n = swr_convert(swr_.get(), reinterpret_cast<uint8_t**>(planes), room, nullptr, 0);
            if (n < 0) return fail(n, Stage::Read);
            if (n == 0) return true;
            if (!put(planes[0], swrChannels_ > 1 ? planes[1] : nullptr, std::size_t(n))) return false;
        }
    }

    float** planesFor(int frames) {
        scratch_.resize(std::size_t(swrChannels_));
        pointers_.resize(std::size_t(swrChannels_));
        for (int c = 0; c < swrChannels_; ++c) {
            if (scratch_[c].size() < std::size_t(frames)) scratch_[c].resize(std::size_t(frames));
            pointers_[c] = scratch_[c].data();
        }
        return pointers_.data();
    }

    // The container's idea of the length, with a second to spare, or 0 when
    // it has none or none that is plausible for the file's size.
    std::int64_t expectedFrames(const AVStream* st) const {
        const int rate = st->codecpar->sample_rate;
        if (rate <= 0) return 0;
        std::int64_t frames = 0;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            frames = av_rescale_q(st->duration, st->time_base, AVRational {1, rate});
        else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
            frames = av_rescale(fmt_->duration, rate, AV_TIME_BASE);
        if (frames <= 0) return 0;
        frames = std::min(frames + rate, kMostFileFrames);
        if (frames * 2 * std::int64_t(sizeof(float)) > kMostExpansion * fileSize_ + (64 << 20)) return 0;
        return frames;
    }

    bool cutShort(const AVStream* st) const {
        if (rate_ <= 0) return false;
        // FFmpeg cuts a WAV's data chunk to what the file holds, so the
        // chunk's own size is read here.
        if (std::strcmp(fmt_->iformat->name, "wav") == 0 && riffDataMissing(path_, fileSize_)) return true;
        std::int64_t promised = 0;
        if (fmt_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && st->duration != AV_NOPTS_VALUE &&
            st->duration > 0)
            promised = av_rescale_q(st->duration, st->time_base, AVRational {1, int(rate_)});
        // CAF states its PCM frame count beside the data; the duration is
        // what is actually there.
        if (std::strcmp(fmt_->iformat->name, "caf") == 0 && isPcm(st->codecpar->codec_id) && st->nb_frames > 0)
            promised = std::max(promised, st->nb_frames);
        return frames() + kShortfallSlack < promised;
    }

    // A RIFF WAVE file whose "data" chunk claims more bytes than follow it.
    // Sizes 0 and 0xFFFFFFFF are what recorders write while they stream
    // (and RF64 keeps the real size elsewhere): those are not checked.
    static bool riffDataMissing(const std::string& path, std::int64_t fileSize) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!f) return false;
        unsigned char head[12];
        if (std::fread(head, 1, 12, f.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
            std::memcmp(head + 8, "WAVE", 4) != 0)
            return false;
        std::int64_t at = 12;
        for (int chunks = 0; chunks < 64; ++chunks) {
            unsigned char c[8];
            if (std::fseek(f.get(), long(at), SEEK_SET) != 0 || std::fread(c, 1, 8, f.get()) != 8) return false;
            std::uint32_t size =
                std::uint32_t(c[4]) | std::uint32_t(c[5]) << 8 | std::uint32_t(c[6]) << 16 | std::uint32_t(c[7]) << 24;
            if (std::memcmp(c, "data", 4) == 0) {
                if (size == 0 || size == 0xFFFFFFFFu) return false;
                return at + 8 + std::int64_t(size) > fileSize;
            }
            at += 8 + std::int64_t(size) + (size & 1);
        }
        return false;
    }

    DecodedAudio& out_;
    std::string path_;
    std::int64_t fileSize_ = 0;
    std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<SwrContext, SwrCloser> swr_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    std::unique_ptr<AVPacket, PacketCloser> packet_;
    int stream_ = -1;
    double rate_ = 0;
    int lastError_ = 0;
    int swrFormat_ = -1;
    int swrRate_ = 0;
    int swrChannels_ = 0;
    AVChannelLayout swrLayout_ {};
    std::vector<std::vector<float>> scratch_;
    std::vector<float*> pointers_;
    std::vector<std::int16_t> scratch16_[2];
    Samples<float> samples_;
    Samples<std::int16_t> samples16_;
    bool narrow_ = false;
    // Streaming: the reader being filled, what each block decoded to, and
    // the format the stream began with.
    bool mayStream_ = true;
    bool check_ = true;
    bool streaming_ = false;
    bool whole_ = false;
    std::unique_ptr<Blocks> blocks_;
    std::int64_t streamFrames_ = 0, drained_ = 0, inBlock_ = 0;
    BlockHash hash_;
    std::vector<std::uint64_t> hashes_;
    int streamFormat_ = -1;
    AVChannelLayout streamLayout_ {};
    // A decoded copy: asked for, being written (its descriptor, the frames
    // in it, the block being filled), or failed.
    bool copy_ = false, copyFailed_ = false;
    int copyFd_ = -1;
    std::int64_t copyFrames_ = 0;
    std::vector<float> copyBlock_;
};

}  // namespace

FfmpegDecoder::FfmpegDecoder(bool stream, bool check) : stream_(stream), check_(check) {
    // Damaged files make FFmpeg talk on stderr; the caller reports the
    // failure itself, in the log or to the user.
    av_log_set_level(AV_LOG_QUIET);
}

bool FfmpegDecoder::decode(const std::string& path, DecodedAudio& out) {
    try {
        {
            Decode d(out, stream_, check_);
            const bool ok = d.run(path);
            if (ok || !d.wantsWhole()) return ok;
        }
        {
            Decode whole(out, false, check_);
            whole.copyLong();
            const bool ok = whole.run(path);
            if (ok || !whole.wantsMemory()) return ok;
        }
        Decode inMemory(out, false, check_);
        return inMemory.run(path);
    } catch (const std::bad_alloc&) {
        out = DecodedAudio {};
        out.error = quotedName(path) + " " + inWords(AVERROR(ENOMEM), Stage::Read);
        RefMuteLog("file: out of memory decoding " + path);
        return false;
    }
}

}  // namespace qrvl
