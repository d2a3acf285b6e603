#include "platform/linux/FfmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

bool is16Bit(int format) {
    return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_U8 ||
           format == AV_SAMPLE_FMT_U8P;
}

class Decode {
public:
    explicit Decode(DecodedAudio& out) : out_(out) {}
    ~Decode() { av_channel_layout_uninit(&swrLayout_); }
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
        if (narrow_)
            samples16_.expect(expectedFrames(st0), st0->codecpar->ch_layout.nb_channels > 1);
        else
            samples_.expect(expectedFrames(st0), st0->codecpar->ch_layout.nb_channels > 1);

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
            if (narrow_)
                samples16_.moveTo(out_.left16, out_.right16);
            else
                samples_.moveTo(out_.left, out_.right);
        } catch (const std::bad_alloc&) {
            return fail(AVERROR(ENOMEM), Stage::Read);
        }
        out_.frames = std::int64_t(narrow_ ? out_.left16.size() : out_.left.size());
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
        out_.frames = 0;
        out_.rate = 0;
        out_.error = quotedName(path_) + " " + why;
        return false;
    }

    std::int64_t frames() const { return narrow_ ? samples16_.frames() : samples_.frames(); }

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
        for (;;) {
            int err = av_read_frame(fmt_.get(), packet_.get());
            if (err == AVERROR_EOF) break;
            if (err < 0) return fail(err, Stage::Read);
            if (packet_->stream_index == stream_) {
                err = avcodec_send_packet(codec_.get(), packet_.get());
                // The decoder is full: take its frames, then hand the packet
                // over again (a few times at most, so a stuck decoder cannot
                // hang the load).
                for (int tries = 0; err == AVERROR(EAGAIN) && tries < 64; ++tries) {
                    if (!receive()) {
                        av_packet_unref(packet_.get());
                        return false;
                    }
                    err = avcodec_send_packet(codec_.get(), packet_.get());
                }
                // A damaged packet is skipped, as players do; the rest of the
                // file still plays.
                if (err < 0) lastError_ = err;
                if (!receive()) {
                    av_packet_unref(packet_.get());
                    return false;
                }
            }
            av_packet_unref(packet_.get());
        }
        avcodec_send_packet(codec_.get(), nullptr);  // drain the decoder
        if (!receive()) return false;
        return flushResampler();
    }

    bool receive() {
        for (;;) {
            int err = avcodec_receive_frame(codec_.get(), frame_.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
            if (err < 0) {
                lastError_ = err;
                return true;
            }
            bool ok = take(frame_.get());
            av_frame_unref(frame_.get());
            if (!ok) return false;
        }
    }

    bool take(const AVFrame* f) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return true;
        if (rate_ == 0) {
            if (!rateFits(f->sample_rate)) return false;
            rate_ = f->sample_rate;
        }
        if (!fits(std::size_t(f->nb_samples) + 64)) return false;
        const bool stereo = f->ch_layout.nb_channels > 1;
        if (narrow_) {
            if (is16Bit(f->format) && f->sample_rate == rate_) return take16(f);
            widen();
        }
        // Planar float at the stream's rate is what MP3 and AAC decoders
        // give: copy it as it is.
        if (f->format == AV_SAMPLE_FMT_FLTP && f->sample_rate == rate_ && !swr_) {
            samples_.append(reinterpret_cast<const float*>(f->extended_data[0]),
                            stereo ? reinterpret_cast<const float*>(f->extended_data[1]) : nullptr,
                            std::size_t(f->nb_samples));
            return true;
        }
        if (!resamplerFor(f)) return false;
        int room = swr_get_out_samples(swr_.get(), f->nb_samples);
        if (room < 0) return fail(room, Stage::Read);
        float** planes = planesFor(room);
        int n = swr_convert(swr_.get(), reinterpret_cast<uint8_t**>(planes), room,
                            const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (n < 0) return fail(n, Stage::Read);
        samples_.append(planes[0], swrChannels_ > 1 ? planes[1] : nullptr, std::size_t(n));
        return true;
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
        // A layout without named channels (a WAV without a channel mask)
        // gets the usual order for its channel count; in and out stay equal.
        AVChannelLayout layout {};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&layout, &f->ch_layout);
        SwrContext* s = nullptr;
        int err = swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLTP, int(rate_), &layout, AVSampleFormat(f->format),
                                      f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (err >= 0) err = swr_init(s);
        if (err < 0) {
            swr_free(&s);
            return fail(err, Stage::Read);
        }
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
            samples_.append(planes[0], swrChannels_ > 1 ? planes[1] : nullptr, std::size_t(n));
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

    static bool isPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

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
};

}  // namespace

FfmpegDecoder::FfmpegDecoder() {
    // Damaged files make FFmpeg talk on stderr; the caller reports the
    // failure itself, in the log or to the user.
    av_log_set_level(AV_LOG_QUIET);
}

bool FfmpegDecoder::decode(const std::string& path, DecodedAudio& out) {
    try {
        Decode d(out);
        return d.run(path);
    } catch (const std::bad_alloc&) {
        out = DecodedAudio {};
        out.error = quotedName(path) + " " + inWords(AVERROR(ENOMEM), Stage::Read);
        RefMuteLog("file: out of memory decoding " + path);
        return false;
    }
}

}  // namespace qrvl
