/*
 * Decodes a clip's samples with libavcodec, on a VA-API device or in software, one picture per
 * packet. The constructor opens the decoder; after that send() fills and submits the one reused
 * packet, receive() puts the result in the one reused picture, and finish() releases it, first
 * waiting if it is a surface. restart() flushes the decoder but leaves it open.
 */
#include "app/hevc/libav_hevc_decoder.h"

#include "app/hevc/va_render_node.h"
#include "link/varno_error.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}
#include <va/va.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane::app {
namespace {

AVPixelFormat onlyVaapiSurfaces(AVCodecContext*, const AVPixelFormat* formats) {
    // No silent software fallback: a hardware decode that cannot use VA-API surfaces fails.
    for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format)
        if (*format == AV_PIX_FMT_VAAPI) return *format;
    return AV_PIX_FMT_NONE;
}

// Parameter sets the encoder kept out of band go to the decoder the same way.
void giveExtradata(AVCodecContext* decoder, const std::vector<std::uint8_t>& extradata) {
    if (extradata.empty()) return;
    // libavcodec frees extradata with the context, so it must come from the av_malloc family; its
    // bitstream reader may read past the end, hence the zeroed padding.
    decoder->extradata =
        static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!decoder->extradata) throw link::VarnoError("No HEVC decoder.");
    std::memcpy(decoder->extradata, extradata.data(), extradata.size());
    decoder->extradata_size = static_cast<int>(extradata.size());
}

// Waits until the GPU has finished decoding into the picture's surface.
int syncSurface(const AVFrame& picture) {
    if (!picture.hw_frames_ctx) return AVERROR(EINVAL);
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(picture.hw_frames_ctx->data);
    const auto* vaapi = static_cast<const AVVAAPIDeviceContext*>(frames->device_ctx->hwctx);
    // libavcodec keeps a VA-API picture's surface id in its fourth data pointer.
    return vaSyncSurface(vaapi->display,
                         static_cast<VASurfaceID>(reinterpret_cast<std::uintptr_t>(picture.data[3])));
}

}  // namespace

LibavHEVCDecoder::LibavHEVCDecoder(const HEVCClip& clip, bool hardware) {
    libav::quiet();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (hardware) device_.reset(VaRenderNode::openHevcDevice(VaRenderNode::Use::decode));
    if (!codec || (hardware && !device_)) throw link::VarnoError("No HEVC decoder.");
    decoder_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    picture_.reset(av_frame_alloc());
    if (!decoder_ || !packet_ || !picture_) throw link::VarnoError("No HEVC decoder.");
    decoder_->width = clip.width;
    decoder_->height = clip.height;
    giveExtradata(decoder_.get(), clip.extradata);
    if (hardware) {
        // The decoder takes its own reference, and builds its surfaces from this device once
        // get_format picks VA-API.
        decoder_->hw_device_ctx = av_buffer_ref(device_.get());
        decoder_->get_format = onlyVaapiSurfaces;
    } else {
        // Frame threads hold pictures back to fill their pipeline; slice threads return each at once.
        decoder_->thread_type = FF_THREAD_SLICE;
        // 0 lets libavcodec choose the number of threads.
        decoder_->thread_count = 0;
    }
    HEVCCheck::check(avcodec_open2(decoder_.get(), codec, nullptr), "create decoder");
}

void LibavHEVCDecoder::send(const HEVCClip::Sample& sample) {
    // av_new_packet allocates the padding that libavcodec needs after the data, which the sample's
    // vector does not provide.
    HEVCCheck::check(av_new_packet(packet_.get(), static_cast<int>(sample.data.size())), "decode");
    std::memcpy(packet_->data, sample.data.data(), sample.data.size());
    packet_->pts = sample.pts;
    if (sample.key) packet_->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    // Released before the check, so a failed send leaves no data behind in the reused packet.
    av_packet_unref(packet_.get());
    HEVCCheck::check(sent, "decode");
}

bool LibavHEVCDecoder::receive() {
    const int received = avcodec_receive_frame(decoder_.get(), picture_.get());
    // EAGAIN means the packet gave no picture yet; as time() expects one per sample, that is an
    // error here and not a request for more input.
    if (received == AVERROR(EAGAIN)) throw link::VarnoError("Decoder returned no picture.");
    HEVCCheck::check(received, "wait for decoder");
    // libavcodec can return a damaged picture with success, so its error flags are checked too.
    if (picture_->decode_error_flags != 0) HEVCCheck::check(AVERROR_INVALIDDATA, "decode");
    return picture_->format == AV_PIX_FMT_VAAPI;
}

void LibavHEVCDecoder::finish() {
    const int status = picture_->format == AV_PIX_FMT_VAAPI ? syncSurface(*picture_) : 0;
    // The status is checked after the unref, so that a failed wait still gives the surface back.
    av_frame_unref(picture_.get());
    HEVCCheck::check(status, "wait for decoder");
}

void LibavHEVCDecoder::restart() {
    avcodec_flush_buffers(decoder_.get());
}

}  // namespace morvane::app
