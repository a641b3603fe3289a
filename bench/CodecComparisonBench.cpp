// Our encoder and decoder against libavcodec's, on one thread, on the same
// frames: the benchmark scenes (still, panning, noisy) at 320x240 and 640x480,
// quantiser 5 for every picture, an intra picture every 30.
//   Encoders: ours (marking and motion detection on) and libavcodec's H.263+
//   encoder; pictures per second, bytes per picture and luma PSNR of the
//   decoded pictures against the input.
//   Decoders: ours and libavcodec's H.263 decoder on the same coded pictures
//   (ours, unmarked, with the extended header a standard decoder needs).
// After the runs a table gives each pair's ratio of pictures per second.
// Targets: our encoder at least 2 times libavcodec's on the panning and noisy
// scenes, our decoder at least 1 time.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "search/testing/Scenes.h"
#include "WmPattern.h"
#include "codec/CKV263Encoder.h"
#include "codec/tests/ExtendedHeader.h"
#include "outside/decoder/CKV263Decoder.h"

namespace {

using benchscenes::Scene;
using Bytes = std::vector<std::uint8_t>;

// Both encoders get this quantiser: ours through SetIQ and again with the Compress call,
// libavcodec through the context and again on the frame. Changing it in one place alone would make
// the speed, size and PSNR columns describe different work.
constexpr int kQuant = 5;
constexpr int kKeyRate = 30;

// Averages the squared sample error, then puts it on the decibel scale against a peak of 255. If
// every sample is off by 1 the mean is 1 and the result is 10 * log10(65025), about 48.13. count
// must not be zero, since it is the divisor.
double LumaPsnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t count)
{
    double squares = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(count);
    // Identical planes have no finite PSNR, so 99.0 stands in and keeps the averages in Quality
    // finite.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Scenes {
    // Makes a scene on first request and hands out the stored copy afterwards. The height follows
    // from the width (320 gives 240), so width and scene are enough as key. The returned reference
    // stays good while other scenes are added, because a std::map does not move its elements on
    // insertion.
    const std::vector<Bytes>& Frames(int width, Scene scene)
    {
        auto& slot = cache[{width, scene}];
        if (slot.empty())
            slot = benchscenes::MakeFrames(width, width * 3 / 4, scene);
        return slot;
    }
    std::map<std::pair<int, int>, std::vector<Bytes>> cache;
};
Scenes& AllScenes()
{
    // The library may call a benchmark function several times while it settles on an iteration
    // count. A static cache outlives those calls, so the scene is not generated again for each.
    static Scenes scenes;
    return scenes;
}

// ---- ours ---------------------------------------------------------------------

struct MaskBox {
    MdBlockGrid cells;
};

// Builds an encoder ready for its first picture. Motion detection is set up the same way whatever
// marking says, so the flag changes nothing but the first argument of GetWmValue.
std::unique_ptr<CKV263Encoder> OurEncoder(int width, int height, bool marking)
{
    auto encoder = std::make_unique<CKV263Encoder>();
    if (encoder->Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) != 1)
        throw std::runtime_error("Setup failed");
    encoder->SetColorFormat(kFourCcYV12, 2);
    encoder->SetKeyRate(kKeyRate);
    encoder->SetIQ(kQuant);
    auto masks = std::make_unique<MaskBox>();
    // Sets the whole grid to 1 before it goes to SetMdValue, leaving no cell with an indeterminate
    // value.
    for (auto& row : masks->cells)
        for (auto& cell : row)
            cell = 1;
    encoder->SetMdValue(0, 2, 5, masks->cells);
    encoder->GetWmValue(marking ? 1 : 0, 0, kBuiltInWmPattern);
    return encoder;
}

// Codes one frame into room and returns a copy of the coded bytes, so the caller can use the same
// room for the next frame. The copy falls inside the timed loop, as does the matching one in
// LavcPicture.
Bytes OurPicture(CKV263Encoder& encoder, const Bytes& frame, Bytes& room)
{
    std::uint8_t type = 0;
    // Carries the capacity of room into Compress and the coded length out of it; the return
    // statement relies on the second meaning.
    std::uint32_t size = static_cast<std::uint32_t>(room.size());
    if (encoder.Compress(&type, 0, room.data(), &size, frame.data(), static_cast<std::uint32_t>(frame.size()),
                         kQuant) != 1)
        throw std::runtime_error("Compress failed");
    // The results are dropped, but the two calls stay in the measured time as part of the cost per
    // picture.
    encoder.ReturnMDCheck();
    encoder.ReturnMDRecord();
    return Bytes(room.begin(), room.begin() + size);
}

// ---- libavcodec ---------------------------------------------------------------

struct CodecContextFree {
    // avcodec_free_context wants the address of a pointer so that it can null it. Here it nulls
    // the deleter's own parameter, which is enough because the unique_ptr is letting go of the
    // context anyway.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Context = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Context LavcEncoder(int width, int height)
{
    // 320x240 and 640x480 are not among the fixed picture sizes of baseline H.263, hence the
    // H.263+ encoder.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263P);
    if (codec == nullptr)
        throw std::runtime_error("no H.263+ encoder in libavcodec");
    Context c(avcodec_alloc_context3(codec));
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->gop_size = kKeyRate;
    // Without B pictures no frame is held back for reordering. LavcPicture depends on this, as it
    // expects a packet straight after each frame.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Selects a constant quantiser in place of rate control. global_quality is in lambda units, so
    // the quantiser is scaled by FF_QP2LAMBDA. These fields have to be filled in before
    // avcodec_open2, which configures the encoder from them.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = kQuant * FF_QP2LAMBDA;
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the H.263+ encoder");
    return c;
}

// No picture size is set here: the decoder takes it from the picture header, which is why our
// pictures pass through WithHeaders first.
Context LavcDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    if (codec == nullptr)
        throw std::runtime_error("no H.263 decoder in libavcodec");
    Context c(avcodec_alloc_context3(codec));
    // Frame threading would delay output by some pictures, whereas LavcDecode expects a frame back
    // for the packet it has just sent.
    c->thread_count = 1;
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the H.263 decoder");
    return c;
}

// The scene's frames in libavcodec's frame buffers.
std::vector<Frame> LavcFrames(const std::vector<Bytes>& frames, int width, int height)
{
    std::vector<Frame> out;
    for (const Bytes& f : frames) {
        Frame frame(av_frame_alloc());
        // av_frame_get_buffer works out the plane sizes from format, width and height, so these
        // three come first.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw std::runtime_error("av_frame_get_buffer failed");
        // The chroma planes are a quarter of the luma size and follow it without gaps. At 320x240
        // the planes start at 0, 76800 and 96000, and the frame ends at 115200.
        const std::uint8_t* planes[3] = {f.data(), f.data() + width * height, f.data() + width * height * 5 / 4};
        const int widths[3] = {width, width / 2, width / 2};
        const int heights[3] = {height, height / 2, height / 2};
        // Copies row by row because the source rows are packed while linesize may be larger than
        // the row for alignment. One memcpy per plane would shear the picture whenever the two
        // differ.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < heights[p]; ++y)
                std::memcpy(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p],
                            planes[p] + static_cast<std::ptrdiff_t>(y) * widths[p], static_cast<std::size_t>(widths[p]));
        out.push_back(std::move(frame));
    }
    return out;
}

// Codes one frame and returns its bytes. pts must keep rising over the life of the context, even
// when the caller goes back to the scene's first frame. It also places the intra pictures: 0, 30,
// 60 and so on are forced, and the type of the others is left to the encoder.
Bytes LavcPicture(AVCodecContext* c, AVFrame* frame, std::int64_t pts, AVPacket* packet)
{
    frame->pts = pts;
    frame->quality = kQuant * FF_QP2LAMBDA;
    frame->pict_type = pts % kKeyRate == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // A "needs more input" answer is negative too, so an encoder that buffered frames would end in
    // this exception instead of pairing pictures with the wrong frames.
    if (avcodec_send_frame(c, frame) < 0 || avcodec_receive_packet(c, packet) < 0)
        throw std::runtime_error("libavcodec encoding failed");
    Bytes bytes(packet->data, packet->data + packet->size);
    // The bytes have been copied out by now; releasing the packet's buffer lets the caller pass
    // the same packet again.
    av_packet_unref(packet);
    return bytes;
}

// A coded picture with the zero padding libavcodec's bit reader may read past its end.
struct Padded {
    // size is the coded length before padding and is what the decoder is told; bytes.size() is
    // larger by the padding. Passing the larger number would present the zeros as picture data.
    explicit Padded(const Bytes& picture) : bytes(picture), size(static_cast<int>(picture.size()))
    {
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    Bytes bytes;
    int size;
};

// Decodes one picture; the luma plane is copied to `luma` when given.
void LavcDecode(AVCodecContext* c, const Padded& picture, AVPacket* packet, AVFrame* frame, std::uint8_t* luma)
{
    // The packet borrows the vector's memory. Its buf field stays null, so freeing the packet does
    // not try to free these bytes. The cast is needed because AVPacket::data is not const.
    packet->data = const_cast<std::uint8_t*>(picture.bytes.data());
    packet->size = picture.size;
    if (avcodec_send_packet(c, packet) < 0 || avcodec_receive_frame(c, frame) < 0)
        throw std::runtime_error("libavcodec decoding failed");
    // luma needs room for the decoded width times height. Rows are packed on the way out, dropping
    // the linesize padding, so that LumaPsnr can compare them with the input directly.
    if (luma != nullptr)
        for (int y = 0; y < frame->height; ++y)
            std::memcpy(luma + static_cast<std::ptrdiff_t>(y) * frame->width,
                        frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        static_cast<std::size_t>(frame->width));
    av_frame_unref(frame);
}

// Bytes and luma PSNR of coded pictures decoded by libavcodec against the frames.
void Quality(const std::vector<Bytes>& pictures, const std::vector<Bytes>& frames, int width, int height,
             benchmark::State& state)
{
    // One decoder serves the whole sequence, since predicted pictures need the one decoded before
    // them. pictures[n] must be the coded form of frames[n], and the list must not be empty
    // because its size is the divisor below.
    Context decoder = LavcDecoder();
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * height);
    double bytes = 0, psnr = 0;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        LavcDecode(decoder.get(), Padded(pictures[n]), packet.get(), frame.get(), luma.data());
        bytes += static_cast<double>(pictures[n].size());
        // Luma comes first in an input frame, so limiting the count to luma.size() leaves chroma
        // out of the comparison.
        psnr += LumaPsnr(luma.data(), frames[n].data(), luma.size());
    }
    // For our encoder these sizes come from unmarked pictures and include the extended header,
    // though the timed loop codes marked pictures without it.
    state.counters["bytes"] = bytes / static_cast<double>(pictures.size());
    // This is the mean of the per-picture values, not the PSNR of the pooled error: pictures at 30
    // and 40 dB give 35.
    state.counters["PSNR"] = psnr / static_cast<double>(pictures.size());
}

// ---- benchmarks -----------------------------------------------------------------

std::vector<Bytes> WithHeaders(const std::vector<Bytes>& pictures, int width, int height)
{
    std::vector<Bytes> out;
    for (const Bytes& p : pictures)
        out.push_back(extendedheader::WithExtendedHeader(p, width, height));
    return out;
}

// Runs an untimed quality pass, then times a second encoder. Work done before the loop over state
// does not count towards the rate.
void EncodeOurs(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
    const auto& frames = AllScenes().Frames(width, static_cast<Scene>(state.range(1)));
    Bytes room(CKV263Encoder::kStorePictureRoom);
    {
        // Quality: one pass without marking (a standard decoder reads it).
        auto encoder = OurEncoder(width, height, false);
        std::vector<Bytes> pictures;
        for (const Bytes& f : frames)
            pictures.push_back(OurPicture(*encoder, f, room));
        Quality(WithHeaders(pictures, width, height), frames, width, height, state);
    }
    // A fresh encoder starts the timed run from its initial state, not from where the quality pass
    // stopped.
    auto encoder = OurEncoder(width, height, true);
    std::size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(OurPicture(*encoder, frames[n++ % frames.size()], room));
    // kIsRate divides the value by the measured time: 3000 iterations in 2 seconds are reported as
    // 1500. The Collector therefore receives a finished rate.
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void EncodeLavc(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
    const auto& frames = AllScenes().Frames(width, static_cast<Scene>(state.range(1)));
    // The plane copies are made here, ahead of the timing, so the loop measures encoding and not
    // frame setup.
    const auto lavcFrames = LavcFrames(frames, width, height);
    Packet packet(av_packet_alloc());
    {
        Context encoder = LavcEncoder(width, height);
        std::vector<Bytes> pictures;
        for (std::size_t n = 0; n < lavcFrames.size(); ++n)
            pictures.push_back(LavcPicture(encoder.get(), lavcFrames[n].get(), static_cast<std::int64_t>(n), packet.get()));
        Quality(pictures, frames, width, height, state);
    }
    Context encoder = LavcEncoder(width, height);
    // Serves as both timestamp and frame number. The index wraps at the end of the scene, but the
    // timestamp goes on rising as LavcPicture requires.
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LavcPicture(encoder.get(), lavcFrames[static_cast<std::size_t>(n) % lavcFrames.size()].get(), n, packet.get()));
        ++n;
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The coded pictures both decoders read: ours, unmarked, from the first intra picture on.
std::vector<Bytes> CodedScene(int width, Scene scene)
{
    // The raw frames come from the cache, but the coded pictures are made anew on each call,
    // outside the timed loops of both decoder benchmarks.
    const auto& frames = AllScenes().Frames(width, scene);
    auto encoder = OurEncoder(width, width * 3 / 4, false);
    Bytes room(CKV263Encoder::kStorePictureRoom);
    std::vector<Bytes> pictures;
    for (const Bytes& f : frames)
        pictures.push_back(OurPicture(*encoder, f, room));
    return pictures;
}

void DecodeOurs(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
    const auto pictures = CodedScene(width, static_cast<Scene>(state.range(1)));
    CKV263Decoder decoder;
    decoder.Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    decoder.SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
    // A 4:2:0 picture takes one and a half bytes per pixel: 115200 at 320x240.
    Bytes out(static_cast<std::size_t>(width) * height * 3 / 2);
    std::size_t n = 0;
    for (auto _ : state) {
        // Pictures must go in coded order because predicted ones build on their predecessor.
        // Wrapping works because the list starts with an intra picture, which needs no earlier
        // one.
        const Bytes& p = pictures[n++ % pictures.size()];
        std::uint8_t type = 0;
        if (decoder.Decompress(&type, p.data(), static_cast<std::uint32_t>(p.size()), out.data(),
                               static_cast<std::uint32_t>(out.size())) != 1) {
            // After SkipWithError the loop has to be left by hand. The run is then marked as
            // failed, the Collector skips it, and the table shows 0 for it.
            state.SkipWithError("Decompress failed");
            return;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DecodeLavc(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
    std::vector<Padded> pictures;
    // Headers and padding are added before the timing starts, so the loop covers the libavcodec
    // calls and little else.
    for (const Bytes& p : WithHeaders(CodedScene(width, static_cast<Scene>(state.range(1))), width, height))
        pictures.emplace_back(p);
    Context decoder = LavcDecoder();
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    std::size_t n = 0;
    // The null luma pointer keeps the row copy, needed just for PSNR, out of the timing.
    for (auto _ : state)
        LavcDecode(decoder.get(), pictures[n++ % pictures.size()], packet.get(), frame.get(), nullptr);
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // These argument names become part of the run name, as in EncodeOurs/width:320/scene:1.
    // PrintRatios builds the same text to find its results, so names and order must change in both
    // places together.
    b->ArgNames({"width", "scene"})
        ->ArgsProduct({{320, 640}, {benchscenes::kStill, benchscenes::kPanning, benchscenes::kNoisy}})
        ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(EncodeOurs)->Apply(Sizes);
BENCHMARK(EncodeLavc)->Apply(Sizes);
BENCHMARK(DecodeOurs)->Apply(Sizes);
BENCHMARK(DecodeLavc)->Apply(Sizes);

// Keeps every run's counters for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    // Stores the counters by run name, leaving out failed runs and aggregates such as means. When
    // a name is reported more than once, as with repetitions, the last run wins.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                results[run.benchmark_name()] = run.counters;
        // Passing the runs on keeps the usual console output.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, benchmark::UserCounters> results;
};

void PrintRatios(const Collector& collector)
{
    std::printf("\n%-8s %-8s %10s %10s %6s | %9s %9s | %6s %6s | %10s %10s %6s\n", "size", "scene", "enc ours/s",
                "enc lavc/s", "ratio", "bytes", "lavc", "PSNR", "lavc", "dec ours/s", "dec lavc/s", "ratio");
    for (const int width : {320, 640})
        for (int scene = 0; scene < 3; ++scene) {
            const std::string args = "/width:" + std::to_string(width) + "/scene:" + std::to_string(scene);
            // A run that was filtered out or failed yields 0.0, so the table is still printed when
            // just some of the benchmarks were run.
            auto get = [&](const char* name, const char* counter) {
                const auto run = collector.results.find(std::string(name) + args);
                if (run == collector.results.end())
                    return 0.0;
                const auto c = run->second.find(counter);
                return c == run->second.end() ? 0.0 : static_cast<double>(c->second);
            };
            const double eo = get("EncodeOurs", "pictures/s"), el = get("EncodeLavc", "pictures/s");
            const double dO = get("DecodeOurs", "pictures/s"), dl = get("DecodeLavc", "pictures/s");
            // The ratios are ours over libavcodec's, so above 1 means ours is faster: 1200 against
            // 500 prints 2.40. A missing libavcodec rate prints 0.00 instead of dividing by zero.
            std::printf("%-8s %-8s %10.0f %10.0f %6.2f | %9.0f %9.0f | %6.2f %6.2f | %10.0f %10.0f %6.2f\n",
                        (std::to_string(width) + "x" + std::to_string(width * 3 / 4)).c_str(),
                        benchscenes::kSceneNames[scene], eo, el, el > 0 ? eo / el : 0.0, get("EncodeOurs", "bytes"),
                        get("EncodeLavc", "bytes"), get("EncodeOurs", "PSNR"), get("EncodeLavc", "PSNR"), dO, dl,
                        dl > 0 ? dO / dl : 0.0);
        }
}

} // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags it knows from argv, so whatever the next check finds is a
    // mistyped or unsupported argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector collector;
    // The collector takes the place of the default console reporter and is filled during this
    // call, so the ratio table has to come after it.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    PrintRatios(collector);
    return 0;
}
