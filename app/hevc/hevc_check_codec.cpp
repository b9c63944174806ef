// The test clip's encoding and decoding on libavcodec.

#include "app/hevc/hevc_check.h"
#include "app/hevc/hevc_stopped.h"
#include "app/hevc/libav_hevc_decoder.h"
#include "app/hevc/va_render_node.h"
#include "link/varno_error.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>

namespace morvane::app {
namespace {

using libav::Buffer;
using libav::Context;
using libav::Frame;
using libav::Packet;

// An open encoder, and in hardware the pool of VA-API surfaces its input frames are uploaded to.
struct Encoder {
    Context context;
    Buffer surfaces;
    bool hardware = false;
};

// av_frame_get_buffer reads the format and size, so they are set first. Rows may be padded for
// alignment, which is why callers must step by linesize and not by width.
Frame testFrame(AVPixelFormat format, int width, int height) {
    Frame frame(av_frame_alloc());
    if (!frame) throw link::VarnoError("Could not create a test frame.");
    frame->format = format;
    frame->width = width;
    frame->height = height;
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
        // EAGAIN means the encoder wants another frame first, AVERROR_EOF that it has been
        // drained; neither is a failure.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            if (failure == 0) failure = result;
            return;
        }
        HEVCClip::Sample sample;
        sample.data.assign(packet->data, packet->data + packet->size);
        sample.pts = packet->pts;
        sample.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        clip.samples.push_back(std::move(sample));
        av_packet_unref(packet.get());
    }
}

// The encoder takes NV12 frames on surfaces of a pool the size of the picture.
void useSurfaces(Encoder& encoder, AVBufferRef* device, int width, int height) {
    // The pool's fields are filled in before av_hwframe_ctx_init, which allocates from them, and
    // the pool is attached before avcodec_open2, which needs it for VA-API input.
    encoder.context->pix_fmt = AV_PIX_FMT_VAAPI;
    encoder.surfaces.reset(av_hwframe_ctx_alloc(device));
    if (!encoder.surfaces) throw link::VarnoError("No HEVC encoder.");
    auto* pool = reinterpret_cast<AVHWFramesContext*>(encoder.surfaces->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = AV_PIX_FMT_NV12;
    pool->width = width;
    pool->height = height;
    pool->initial_pool_size = 4;
    HEVCCheck::check(av_hwframe_ctx_init(encoder.surfaces.get()), "create encoder");
    // The context owns a reference of its own, while `surfaces` keeps another for inputFrame() to
    // draw surfaces from.
    encoder.context->hw_frames_ctx = av_buffer_ref(encoder.surfaces.get());
}

// libx265 takes planar frames; `threads` limits its thread pool and frame threads (0: its default).
void useX265(AVCodecContext* context, int threads) {
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // Without B-frames, packets come out in display order; a keyframe interval of 1000 never comes
    // due within 12 frames.
    std::string parameters = "log-level=none:bframes=0:keyint=1000:min-keyint=1000";
    // With 8 threads this adds ":pools=8:frame-threads=4", with 2 threads
    // ":pools=2:frame-threads=2".
    if (threads > 0)
        parameters +=
            ":pools=" + std::to_string(threads) + ":frame-threads=" + std::to_string(std::min(threads, 4));
    av_opt_set(context->priv_data, "x265-params", parameters.c_str(), 0);
}

// With hevc_vaapi when a VA-API render node offers HEVC encoding, else libx265.
Encoder openEncoder(int width, int height, int threads) {
    Buffer device(VaRenderNode::openHevcDevice(VaRenderNode::Use::encode));
    const AVCodec* codec = device ? avcodec_find_encoder_by_name("hevc_vaapi") : nullptr;
    if (!codec) {
        // Without the named encoder the device is of no use; dropping it makes `hardware` false
        // below, so the x265 settings are chosen.
        device.reset();
        codec = avcodec_find_encoder_by_name("libx265");
    }
    Encoder encoder;
    encoder.hardware = device != nullptr;
    if (codec) encoder.context.reset(avcodec_alloc_context3(codec));
    if (!encoder.context) throw link::VarnoError("No HEVC encoder.");
    AVCodecContext* context = encoder.context.get();
    context->width = width;
    context->height = height;
    // One tick is one frame at 60 per second, so a frame's index serves as its pts: frame 11
    // starts at 11/60 s.
    context->time_base = AVRational{1, 60};
    context->framerate = AVRational{60, 1};
    // At 60 frames per second this aims at 100,000,000 / 60 / 8, about 208,000 bytes per frame.
    context->bit_rate = 100000000;
    context->gop_size = 1000;
    context->max_b_frames = 0;
    context->profile = FF_PROFILE_HEVC_MAIN;
    // Both branches must come before avcodec_open2: pixel format, surface pool and private options
    // are read when the encoder opens. The pool holds its own device reference, so `device` may
    // end with this function.
    if (encoder.hardware)
        useSurfaces(encoder, device.get(), width, height);
    else
        useX265(context, threads);
    HEVCCheck::check(avcodec_open2(context, codec, nullptr), "create encoder");
    return encoder;
}

// Frame `index` of the clip, its samples made on the processor: NV12 uploaded to a surface for the
// hardware, the same samples planar for libx265.
Frame inputFrame(const Encoder& encoder, int index, int width, int height) {
    const bool hardware = encoder.hardware;
    Frame picture = testFrame(hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, width, height);
    // NV12 has two planes, luma and interleaved chroma; planar YUV 4:2:0 has a third for Cr.
    if (!picture->data[0] || !picture->data[1] || (!hardware && !picture->data[2]))
        throw link::VarnoError("Test frame has no pixels.");
    if (av_frame_make_writable(picture.get()) < 0) throw link::VarnoError("Could not create a test frame.");
    HEVCCheck::fillFrame(index, width, height, picture->data[0], picture->linesize[0], picture->data[1],
                         picture->linesize[1], hardware ? nullptr : picture->data[2],
                         hardware ? 0 : picture->linesize[2]);
    picture->pts = index;
    if (!hardware) return picture;
    Frame surface(av_frame_alloc());
    if (!surface || av_hwframe_get_buffer(encoder.surfaces.get(), surface.get(), 0) < 0 ||
        av_hwframe_transfer_data(surface.get(), picture.get(), 0) < 0)
        throw link::VarnoError("Could not create a test frame.");
    // The transfer copies pixels only, so the surface needs its pts set again.
    surface->pts = index;
    return surface;
}

// Must run after the encoder is drained, as the count has to be exactly 12. Packets totalling
// 2,400,000 bytes give 200,000 bytes per frame.
void finishClip(HEVCClip& clip, const AVCodecContext* encoder) {
    if (static_cast<int>(clip.samples.size()) != HEVCCheck::frames)
        throw link::VarnoError("Encoder returned " + std::to_string(clip.samples.size()) + " of " +
                               std::to_string(HEVCCheck::frames) + " frames.");
    std::size_t bytes = 0;
    for (const HEVCClip::Sample& sample : clip.samples)
        bytes += sample.data.size();
    clip.bytesPerFrame = static_cast<double>(bytes) / HEVCCheck::frames;
    // Copied because the encoder frees its extradata with its context.
    if (encoder->extradata && encoder->extradata_size > 0)
        clip.extradata.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);
}

}  // namespace

bool HEVCCheck::hardwareDecodeReported() {
    libav::quiet();
    return VaRenderNode::hevcDecodeListed();
}

HEVCClip HEVCCheck::encode(int width, int height, const Stop& stop, int threads) {
    libav::quiet();
    const Encoder encoder = openEncoder(width, height, threads);
    HEVCClip clip;
    clip.width = width;
    clip.height = height;
    clip.usedHardware = encoder.hardware;
    int failure = 0;
    // The clock starts with the encoder already open; the measured time includes making and
    // uploading the pictures.
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < frames; ++index) {
        if (stop && stop()) throw HEVCStopped();
        const Frame input = inputFrame(encoder, index, width, height);
        check(avcodec_send_frame(encoder.context.get(), input.get()), "encode");
        // Taking packets after each frame keeps the encoder's output from filling up, which would
        // make the next send fail with EAGAIN.
        collect(encoder.context.get(), clip, failure);
    }
    // A null frame starts draining: frames the encoder still held back come out in the last
    // collect().
    check(avcodec_send_frame(encoder.context.get(), nullptr), "finish encoding");
    collect(encoder.context.get(), clip, failure);
    check(failure, "encode");
    finishClip(clip, encoder.context.get());
    clip.encodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return clip;
}

HEVCDecodeResult HEVCCheck::decode(const HEVCClip& clip, bool hardware, const Stop& stop) {
    // time() would take an empty clip and report a mean of 0, which reads as instant decoding, so
    // such a clip is refused here.
    if (clip.samples.empty() || clip.width <= 0 || clip.height <= 0)
        throw link::VarnoError("Clip has no format.");
    LibavHEVCDecoder decoder(clip, hardware);
    return HEVCFrameDecoder::time(decoder, clip, HEVCFrameDecoder::steadyClock, stop);
}

}  // namespace morvane::app
