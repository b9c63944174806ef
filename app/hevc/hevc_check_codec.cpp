// The test clip's encoding and decoding on libavcodec.

#include "app/hevc/hevc_check.h"
#include "app/hevc/hevc_stopped.h"
#include "app/hevc/va_render_node.h"
#include "link/varno_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace morvane::app {
namespace {

// libavcodec and its libraries would otherwise write to the terminal.
void quietLibav() {
    // The log level belongs to the whole process, so this also silences libav messages from the
    // rest of the program.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The libav free functions take the address of a pointer to clear it; here that is the deleter's
// own copy. Freeing the context also releases its extradata and its device and surface references.
struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using Context = std::unique_ptr<AVCodecContext, ContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Buffer = std::unique_ptr<AVBufferRef, BufferDeleter>;

void stopIfAsked(const HEVCCheck::Stop& stop) {
    // Leaving by exception lets the owning pointers release the codec, frames and device on the
    // way out.
    if (stop && stop()) throw HEVCStopped();
}

Frame testFrame(AVPixelFormat format, int width, int height) {
    Frame frame(av_frame_alloc());
    if (!frame) throw link::VarnoError("Could not create a test frame.");
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // An alignment of 0 lets libavutil choose, so rows may be longer than the width and must be
    // addressed through linesize.
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw link::VarnoError("Could not create a test frame.");
    return frame;
}

// Moves every packet the encoder has ready into the clip; a failure is kept for after the frames.
void collect(AVCodecContext* encoder, HEVCClip& clip, int& failure) {
    Packet packet(av_packet_alloc());
    if (!packet) {
        failure = AVERROR(ENOMEM);
        return;
    }
    for (;;) {
        const int result = avcodec_receive_packet(encoder, packet.get());
        // EAGAIN means the encoder wants another frame first; EOF means it has been drained after
        // the closing null frame. Neither is a failure.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            // The first failure is kept, as later ones may only follow from it.
            if (failure == 0) failure = result;
            return;
        }
        HEVCClip::Sample sample;
        // The bytes are copied because the same packet is reused for the next round.
        sample.data.assign(packet->data, packet->data + packet->size);
        sample.pts = packet->pts;
        sample.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        clip.samples.push_back(std::move(sample));
        av_packet_unref(packet.get());
    }
}

AVPixelFormat onlyVaapiSurfaces(AVCodecContext*, const AVPixelFormat* formats) {
    // No silent software fallback: a hardware decode that cannot use VA-API surfaces fails.
    for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format)
        if (*format == AV_PIX_FMT_VAAPI) return *format;
    // Without a format libavcodec cannot go on, and the error reaches decode() through its status
    // checks.
    return AV_PIX_FMT_NONE;
}

}  // namespace

bool HEVCCheck::hardwareDecodeReported() {
    quietLibav();
    return VaRenderNode::hevcDecodeListed();
}

HEVCClip HEVCCheck::encode(int width, int height, const Stop& stop, int threads) {
    quietLibav();
    // The device decides the path: without one, the codec stays null here and the software encoder
    // is taken below.
    Buffer device(VaRenderNode::openHevcDevice(VaRenderNode::Use::encode));
    const AVCodec* codec = device ? avcodec_find_encoder_by_name("hevc_vaapi") : nullptr;
    if (!codec) {
        // A device may have opened although libavcodec lacks hevc_vaapi. Dropping it keeps the
        // hardware flag below in step with the encoder chosen.
        device.reset();
        codec = avcodec_find_encoder_by_name("libx265");
    }
    if (!codec) throw link::VarnoError("No HEVC encoder.");
    const bool hardware = device != nullptr;

    Context encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw link::VarnoError("No HEVC encoder.");
    encoder->width = width;
    encoder->height = height;
    // Ticks of 1/60 s let the frame index serve directly as the timestamp.
    encoder->time_base = AVRational{1, 60};
    encoder->framerate = AVRational{60, 1};
    encoder->bit_rate = 100000000;
    // A group of 1000 is far longer than the 12 frames, so no periodic key frame falls inside the
    // clip. Without B-frames, packets also come in display order, which decode() relies on to get
    // a picture for each packet.
    encoder->gop_size = 1000;
    encoder->max_b_frames = 0;
    encoder->profile = FF_PROFILE_HEVC_MAIN;
    Buffer surfaces;
    if (hardware) {
        encoder->pix_fmt = AV_PIX_FMT_VAAPI;
        surfaces.reset(av_hwframe_ctx_alloc(device.get()));
        if (!surfaces) throw link::VarnoError("No HEVC encoder.");
        auto* pool = reinterpret_cast<AVHWFramesContext*>(surfaces->data);
        pool->format = AV_PIX_FMT_VAAPI;
        // Must match the layout testFrame() gets for the hardware path, as the upload does not
        // convert between formats.
        pool->sw_format = AV_PIX_FMT_NV12;
        pool->width = width;
        pool->height = height;
        pool->initial_pool_size = 4;
        check(av_hwframe_ctx_init(surfaces.get()), "create encoder");
        // The encoder gets its own reference; surfaces stays valid for taking upload frames in the
        // loop.
        encoder->hw_frames_ctx = av_buffer_ref(surfaces.get());
    } else {
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // Repeats the group length and the ban on B-frames in x265's own terms.
        std::string parameters = "log-level=none:bframes=0:keyint=1000:min-keyint=1000";
        // With threads 8 this adds pools=8 and frame-threads=4; with 2 both are 2. Zero leaves
        // x265's defaults.
        if (threads > 0)
            parameters += ":pools=" + std::to_string(threads) +
                          ":frame-threads=" + std::to_string(std::min(threads, 4));
        av_opt_set(encoder->priv_data, "x265-params", parameters.c_str(), 0);
    }
    check(avcodec_open2(encoder.get(), codec, nullptr), "create encoder");

    HEVCClip clip;
    clip.width = width;
    clip.height = height;
    clip.usedHardware = hardware;
    int failure = 0;
    // Opening the encoder is not counted, but drawing the test frames and uploading them is.
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < frames; ++index) {
        stopIfAsked(stop);
        // The samples are made on the processor: NV12 for the hardware, the same samples planar for
        // libx265.
        Frame picture = testFrame(hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, width, height);
        if (!picture->data[0] || !picture->data[1] || (!hardware && !picture->data[2]))
            throw link::VarnoError("Test frame has no pixels.");
        if (av_frame_make_writable(picture.get()) < 0)
            throw link::VarnoError("Could not create a test frame.");
        if (hardware)
            fillFrame(index, width, height, picture->data[0], picture->linesize[0], picture->data[1],
                      picture->linesize[1]);
        else
            fillFrame(index, width, height, picture->data[0], picture->linesize[0], picture->data[1],
                      picture->linesize[1], picture->data[2], picture->linesize[2]);
        picture->pts = index;
        Frame input = std::move(picture);
        // The encoder reads from a VA-API surface, so the picture is uploaded first. The surface
        // is a separate frame and needs its own timestamp; moving it into input frees the
        // processor copy.
        if (hardware) {
            Frame surface(av_frame_alloc());
            if (!surface || av_hwframe_get_buffer(surfaces.get(), surface.get(), 0) < 0 ||
                av_hwframe_transfer_data(surface.get(), input.get(), 0) < 0)
                throw link::VarnoError("Could not create a test frame.");
            surface->pts = index;
            input = std::move(surface);
        }
        check(avcodec_send_frame(encoder.get(), input.get()), "encode");
        // Taking the packets after each frame keeps the encoder's output from filling up and
        // refusing the next frame.
        collect(encoder.get(), clip, failure);
    }
    // A null frame marks the end of input, so the encoder hands out what it still holds.
    check(avcodec_send_frame(encoder.get(), nullptr), "finish encoding");
    collect(encoder.get(), clip, failure);
    // Checked after draining, so a failure noted by collect() is reported instead of the less
    // telling frame count below.
    check(failure, "encode");
    if (static_cast<int>(clip.samples.size()) != frames)
        throw link::VarnoError("Encoder returned " + std::to_string(clip.samples.size()) + " of " +
                               std::to_string(frames) + " frames.");
    std::size_t bytes = 0;
    for (const HEVCClip::Sample& sample : clip.samples)
        bytes += sample.data.size();
    // For example, 6,000,000 bytes over 12 frames give 500,000, which the report shows as 0.50
    // MB/frame.
    clip.bytesPerFrame = static_cast<double>(bytes) / frames;
    clip.encodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Copied because the encoder's buffer is freed with its context on return.
    if (encoder->extradata && encoder->extradata_size > 0)
        clip.extradata.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);
    return clip;
}

HEVCDecodeResult HEVCCheck::decode(const HEVCClip& clip, bool hardware, const Stop& stop) {
    quietLibav();
    if (clip.samples.empty() || clip.width <= 0 || clip.height <= 0)
        throw link::VarnoError("Clip has no format.");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec) throw link::VarnoError("No HEVC decoder.");
    Buffer device;
    if (hardware) {
        device.reset(VaRenderNode::openHevcDevice(VaRenderNode::Use::decode));
        if (!device) throw link::VarnoError("No HEVC decoder.");
    }
    Context decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw link::VarnoError("No HEVC decoder.");
    decoder->width = clip.width;
    decoder->height = clip.height;
    if (!clip.extradata.empty()) {
        // The context frees this buffer itself, so it must come from libav's allocator. The zeroed
        // padding is required because the bitstream readers may read past the end of the data.
        decoder->extradata =
            static_cast<std::uint8_t*>(av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!decoder->extradata) throw link::VarnoError("No HEVC decoder.");
        std::memcpy(decoder->extradata, clip.extradata.data(), clip.extradata.size());
        decoder->extradata_size = static_cast<int>(clip.extradata.size());
    }
    if (hardware) {
        decoder->hw_device_ctx = av_buffer_ref(device.get());
        decoder->get_format = onlyVaapiSurfaces;
    } else {
        // Frame threads hold pictures back to fill their pipeline; slice threads return each at once.
        decoder->thread_type = FF_THREAD_SLICE;
        // Zero lets libavcodec choose the number of threads.
        decoder->thread_count = 0;
    }
    check(avcodec_open2(decoder.get(), codec, nullptr), "create decoder");

    Packet packet(av_packet_alloc());
    Frame picture(av_frame_alloc());
    if (!packet || !picture) throw link::VarnoError("No HEVC decoder.");
    HEVCDecodeResult result;
    bool reported = false;
    std::vector<double> times;
    for (int pass = 0; pass < 3; ++pass) {
        // Clears the reference pictures and any end state, so the same decoder can start again
        // from the clip's first packet.
        if (pass > 0) avcodec_flush_buffers(decoder.get());
        for (const HEVCClip::Sample& sample : clip.samples) {
            // Asked before the clock starts, so the callback's time is not measured.
            stopIfAsked(stop);
            const auto begin = std::chrono::steady_clock::now();
            // Allocates a padded buffer of the packet's own. This and the copy count towards the
            // frame's time.
            check(av_new_packet(packet.get(), static_cast<int>(sample.data.size())), "decode");
            std::memcpy(packet->data, sample.data.data(), sample.data.size());
            packet->pts = sample.pts;
            if (sample.key) packet->flags |= AV_PKT_FLAG_KEY;
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // The decoder keeps what it needs; the packet must be empty again before the next
            // av_new_packet().
            av_packet_unref(packet.get());
            check(sent, "decode");
            const int received = avcodec_receive_frame(decoder.get(), picture.get());
            // Each packet must yield its picture at once, otherwise the time could not be assigned
            // to a frame.
            if (received == AVERROR(EAGAIN)) throw link::VarnoError("Decoder returned no picture.");
            check(received, "wait for decoder");
            // The decoder can deliver a damaged picture with a success status; its time would be
            // worthless, so the decode fails.
            if (picture->decode_error_flags != 0) check(AVERROR_INVALIDDATA, "decode");
            if (!reported) {
                // Taken from the first picture's format rather than from the request, which lets
                // run() show a difference between the two.
                result.usedHardware = picture->format == AV_PIX_FMT_VAAPI;
                reported = true;
            }
            av_frame_unref(picture.get());
            const auto end = std::chrono::steady_clock::now();
            // The first pass only warms the decoder up.
            if (pass > 0) times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        }
    }
    double sum = 0;
    for (double time : times) {
        sum += time;
        result.max = std::max(result.max, time);
    }
    // A full clip of 12 packets gives 24 times, from the second and third passes.
    result.mean = times.empty() ? 0 : sum / static_cast<double>(times.size());
    return result;
}

}  // namespace morvane::app
