#include "platform/card/pulse_device.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <string>

#include "platform/process/dynamic_library.h"

namespace {

constexpr const char* kLibraryName = "libpulse-simple.so.0";
constexpr const char* kClientName = "klaxmoor";
constexpr std::uint32_t kMsPerSecond = 1000;
constexpr std::uint32_t kSampleBytes = sizeof(std::int16_t);
// pa_buffer_attr: (uint32_t)-1 lets the server choose (PulseAudio simple API documentation).
constexpr std::uint32_t kServerDefault = static_cast<std::uint32_t>(-1);

// The library's entry points, found with dlsym so that the program does not link against it.
struct PulseLibrary {
    decltype(&pa_simple_new) simple_new = nullptr;
    decltype(&pa_simple_write) simple_write = nullptr;
    decltype(&pa_simple_drain) simple_drain = nullptr;
    decltype(&pa_simple_free) simple_free = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
};

// Loads the library at the first call; it is never closed, because its client threads and
// atexit handlers may outlive a stream.
Status loadLibrary(LoadedLibrary<PulseLibrary>& loaded)
{
    return loaded.load(kLibraryName, [](SymbolFinder& find, PulseLibrary& library) {
        find("pa_simple_new", library.simple_new);
        find("pa_simple_write", library.simple_write);
        find("pa_simple_drain", library.simple_drain);
        find("pa_simple_free", library.simple_free);
        // pa_strerror lives in libpulse.so.0, which dlsym reaches as a dependency.
        find("pa_strerror", library.strerror);
    });
}

class PulseDevice : public SoundDevice {
public:
    PulseDevice(const PulseLibrary& library, pa_simple* stream) : library_(library), stream_(stream)
    {
    }

    ~PulseDevice() override { library_.simple_free(stream_); }

    Status write(const std::int16_t* samples, std::size_t count) override
    {
        int error = 0;
        if (library_.simple_write(stream_, samples, count * sizeof *samples, &error) < 0)
            return Status::refused(std::string("PulseAudio: ") + library_.strerror(error));
        return Status();
    }

    void drain() override
    {
        int error = 0;
        library_.simple_drain(stream_, &error);
    }

private:
    const PulseLibrary& library_;
    pa_simple* stream_;
};

} // namespace

struct PulseOpener::Library : LoadedLibrary<PulseLibrary> {};

PulseOpener::PulseOpener() = default;
PulseOpener::~PulseOpener() = default;

Status PulseOpener::open(std::uint32_t rate_hz, std::uint32_t latency_ms,
                         std::uint32_t chunk_samples, std::unique_ptr<SoundDevice>& device)
{
    device.reset();
    if (!library_)
        library_ = std::make_unique<Library>();
    if (const Status loaded = loadLibrary(*library_); !loaded.ok())
        return loaded;
    const PulseLibrary* library = &library_->entries();

    pa_sample_spec sample_format{};
    sample_format.format = PA_SAMPLE_S16NE;
    sample_format.rate = rate_hz;
    sample_format.channels = 1;
    // The sizes are in bytes: tlength is the latency, and the server asks for more once a
    // chunk has played, so each blocking write is one chunk.
    pa_buffer_attr attributes{};
    attributes.maxlength = kServerDefault;
    attributes.tlength = rate_hz * latency_ms / kMsPerSecond * kSampleBytes;
    attributes.prebuf = kServerDefault;
    attributes.minreq = chunk_samples * kSampleBytes;
    attributes.fragsize = kServerDefault;

    int error = 0;
    pa_simple* stream = library->simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, nullptr,
                                            kClientName, &sample_format, nullptr, &attributes,
                                            &error);
    if (stream == nullptr)
        return Status::refused(library->strerror(error));
    device = std::make_unique<PulseDevice>(*library, stream);
    return Status();
}
